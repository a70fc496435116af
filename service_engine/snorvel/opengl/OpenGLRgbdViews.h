#pragma once
// The OpenGL drawing of colour-plus-depth views; see net/RgbdViews.h.
namespace vantle {

// Makes OpenGL renderers answer make_rgbd_views_drawer.
void register_opengl_rgbd_views();

}  // namespace vantle
