# Compiler flags shared by every target.
#
# Floating point is part of the file format: the same level must give the same bytes on every
# machine, so contraction into fused multiply-adds is off and nothing like -ffast-math is used.
function(korvex_apply_flags target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wshadow -Wformat=2
        -ffp-contract=off)
    # g++ 12 reports std::string concatenation at -O2 and above as overlapping memcpy (a known
    # false positive of its -Wrestrict); with warnings as errors it would stop the release build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(KORVEX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(KORVEX_SANITIZE)
        string(REPLACE ";" "," _san "${KORVEX_SANITIZE}")
        target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer
            -fno-sanitize-recover=all)
        target_link_options(${target} PRIVATE -fsanitize=${_san})
    endif()
    # the fuzz build gives every object libFuzzer's coverage hooks; only the targets link its main
    if(KORVEX_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()
