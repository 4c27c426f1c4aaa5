#pragma once
// Start-up of the programs: the OpenGL surface the map view renders into (24-bit depth,
// 8-bit stencil, OpenGL 3.2 core profile), set as the default before any window exists.
void set_default_surface_format();
