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

class OpenGLEncapsulation;
class RgbdGridBuffers;

class FilterTransitionRGBD : public FilterTransition {
public:
    explicit FilterTransitionRGBD(std::wstring name = {});
    // ErrorInParams without the net's RGBA input, a frame source with
    // metadata or an OpenGL renderer, and for metadata that cannot make a
    // quilt (no columns or rows, more than kRgbdMaxViews views); Failure
    // for an input picture without texture or size. Nothing is drawn then.
    Results Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) override;
    Results ActivateProgram(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                            const std::shared_ptr<FilterPlace>& input, int mode) override;
    ~FilterTransitionRGBD() override;

private:
    void SetUniforms(const std::shared_ptr<Texture>& picture);
    void DrawViews(OpenGLEncapsulation& gl);

    RgbdQuiltParameters parameters_;
    std::vector<RgbdCamera> cameras_;
    // Made in the context of the renderer that runs the net, on the first run.
    std::shared_ptr<RgbdGridBuffers> grid_;
    bool refusal_logged_ = false;
};

}  // namespace vantle
