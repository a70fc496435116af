#pragma once
// Draws the depth-displaced grid of a colour-plus-depth picture once per view,
// each into its tile of the bound target, with the program already in use.
// The renderer's backend makes it: the draw needs depth, culling and viewport
// state that the API-neutral renderer does not offer.
#include <memory>
#include <vector>

#include "service_engine/snorvel/RgbdQuiltParameters.h"

namespace vantle {

class Program;
class Renderer;

class RgbdViewsDrawer {
public:
    virtual ~RgbdViewsDrawer();
    // Whether it was made for this renderer's context.
    virtual bool Serves(Renderer& renderer) const = 0;
    virtual void Draw(Program& program, const RgbdQuiltParameters& parameters,
                      const std::vector<RgbdCamera>& cameras) = 0;
};

// Null for a renderer the factory cannot draw with.
using RgbdViewsDrawerFactory = std::shared_ptr<RgbdViewsDrawer> (*)(Renderer& renderer);
void set_rgbd_views_drawer_factory(RgbdViewsDrawerFactory factory);
// Null without a factory or when the factory refuses the renderer.
std::shared_ptr<RgbdViewsDrawer> make_rgbd_views_drawer(Renderer& renderer);

}  // namespace vantle
