textures/demo/sky
{
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	korvex_sun 1 0.95 0.85 220 30 60
	korvex_skylight 120 4
	korvex_lightimage textures/demo/ceiling.tga
}

textures/demo/grass
{
	{
		map textures/demo/grass.tga
	}
}

textures/demo/fog
{
	surfaceparm trans
	surfaceparm nonsolid
	surfaceparm fog
	surfaceparm nolightmap
	fogparms ( 0.5 0.6 0.7 ) 256
}

textures/demo/fogside
{
	hux_editorimage textures/demo/fog.tga
	surfaceparm nodraw
	surfaceparm nonsolid
	surfaceparm trans
	surfaceparm nolightmap
}

textures/demo/areaportal
{
	surfaceparm nodraw
	surfaceparm nonsolid
	surfaceparm structural
	surfaceparm trans
	surfaceparm areaportal
	surfaceparm nomarks
}

textures/demo/lamp
{
	korvex_surfacelight 2500
	korvex_lightimage textures/demo/lamp.tga
	{
		map textures/demo/lamp.tga
	}
}

textures/demo/door
{
	korvex_lightmapsamplesize 8
	{
		map textures/demo/door.tga
	}
}
