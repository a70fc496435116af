#pragma once
// The OpenGL API types, enums and function-pointer types. Code outside
// platform/ includes this instead of the system headers.
#include <GL/gl.h>
#include <GL/glext.h>
