#pragma once
// The renderer's OpenGL sources: the "Default" stages, the pass shaders and
// the colour-plus-depth family. Made once per renderer.
#include "service_engine/snorvel/EmbeddedShaders.h"

namespace vantle {

class OpenGLEmbeddedShaders : public EmbeddedShaders {
public:
    OpenGLEmbeddedShaders();
};

}  // namespace vantle
