#pragma once
// Renders a colour-plus-depth picture into a quilt: a grid displaced by the
// depth map, seen from one camera per view, each view into its tile.
// The quilt is stored like an uploaded quilt picture: view 0, the
// bottom-left tile, at texture v near 1, and every view with its top row at
// the lower v.
#include <memory>
#include <vector>

#include "service_engine/snorvel/net/FilterNet.h"
#include "service_engine/snorvel/RgbdQuiltParameters.h"

namespace vantle {

class RgbdViewsDrawer;

class FilterTransitionRGBD : public FilterTransition {
public:
    explicit FilterTransitionRGBD(std::wstring name = {});
    // ErrorInParams without the net's RGBA input, a frame source with
    // metadata or a renderer that can draw the views (an OpenGL one), and for metadata that cannot make a
    // quilt (no columns or rows, more than kRgbdMaxViews views); Failure
    // for an input picture without texture or size. Nothing is drawn then.
    Results Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) override;
    Results ActivateProgram(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                            const std::shared_ptr<FilterPlace>& input, int mode) override;
    ~FilterTransitionRGBD() override;

private:
    void SetUniforms(const std::shared_ptr<Texture>& picture);

    RgbdQuiltParameters parameters_;
    std::vector<RgbdCamera> cameras_;
    // Made by the backend of the renderer that runs the net, on its first run.
    std::shared_ptr<RgbdViewsDrawer> views_;
    bool refusal_logged_ = false;
};

}  // namespace vantle
