#pragma once
// The layered colour-plus-depth renderer: draws a colour-plus-depth picture
// into a quilt of its own target as a stack of flat layers, each showing the
// pixels whose depth falls into its slice. Four parameters may be changed
// from any thread; the drawing reads them under the same mutex. The order of
// the virtual operations is fixed.
#include <functional>
#include <memory>
#include <mutex>

#include "service_engine/core/Results.h"

namespace vantle {

class RenderTarget;
class Texture;

class DipartiteColorAndDepth {
public:
    virtual ~DipartiteColorAndDepth() = default;

    // Each draws the quilt and hands out its target in `output`.
    virtual Results RenderRGBA(std::shared_ptr<RenderTarget>& output, std::shared_ptr<Texture> rgba) = 0;
    virtual Results RenderPlanarYUV(std::shared_ptr<RenderTarget>& output, std::shared_ptr<Texture> y,
                                    std::shared_ptr<Texture> u, std::shared_ptr<Texture> v) = 0;
    // Packed 4:2:2 input of the packed layout, whose background is averaged
    // over the latest pictures.
    virtual Results RenderPacked(std::shared_ptr<RenderTarget>& output, std::shared_ptr<Texture> uyvy) = 0;
    virtual int GetColorLayout() = 0;
    virtual int GetColumns() = 0;
    virtual int GetRows() = 0;
    virtual int GetFirstValue() = 0;
    virtual int GetSecondValue() = 0;

    // A: depth offset of the layer stack; B: layer count; C: unused by the
    // drawing; D: the cameras' angle step in degrees.
    virtual void SetParameterA(float value);
    virtual float GetParameterA();
    virtual void SetParameterB(int value);
    virtual int GetParameterB();
    virtual void SetParameterC(float value);
    virtual float GetParameterC();
    virtual void SetParameterD(float value);
    virtual float GetParameterD();

protected:
    struct Parameters {
        float a = 0.0f;
        int b = 3;
        float c = -0.1f;
        float d = 3.0f;
    };
    // Runs `work` with the parameters, holding their mutex throughout.
    Results WithParameters(const std::function<Results(const Parameters&)>& work);

private:
    std::mutex mutex_;
    Parameters parameters_;
};

}  // namespace vantle
