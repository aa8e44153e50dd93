#!/usr/bin/python3
# Checks a run report against the report schema: prints one line per violation (where in the
# document, then what rule) and exits 1 when there is any, 0 when the report has the shape.
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed (run tools/install-deps.sh)")
    sys.exit(2)

with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
with open(sys.argv[2], encoding="utf-8") as f:
    report = json.load(f)
validator = jsonschema.validators.validator_for(schema)(schema)
errors = sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path))
for error in errors:
    where = "/" + "/".join(str(part) for part in error.absolute_path)
    print(f"{where}: {error.message}")
sys.exit(1 if errors else 0)
