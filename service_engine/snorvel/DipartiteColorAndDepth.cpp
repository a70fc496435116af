/*
 * Each parameter accessor takes the same mutex for a single field read or write, so a setter
 * cannot interleave with a WithParameters call. WithParameters holds that lock while work runs, so
 * work must not call these accessors on the same object, since std::mutex is not recursive.
 */
#include "service_engine/snorvel/DipartiteColorAndDepth.h"

namespace vantle {

void DipartiteColorAndDepth::SetParameterA(float value) {
    std::lock_guard lock(mutex_);
    parameters_.a = value;
}
float DipartiteColorAndDepth::GetParameterA() {
    std::lock_guard lock(mutex_);
    return parameters_.a;
}
void DipartiteColorAndDepth::SetParameterB(int value) {
    std::lock_guard lock(mutex_);
    parameters_.b = value;
}
int DipartiteColorAndDepth::GetParameterB() {
    std::lock_guard lock(mutex_);
    return parameters_.b;
}
void DipartiteColorAndDepth::SetParameterC(float value) {
    std::lock_guard lock(mutex_);
    parameters_.c = value;
}
float DipartiteColorAndDepth::GetParameterC() {
    std::lock_guard lock(mutex_);
    return parameters_.c;
}
void DipartiteColorAndDepth::SetParameterD(float value) {
    std::lock_guard lock(mutex_);
    parameters_.d = value;
}
float DipartiteColorAndDepth::GetParameterD() {
    std::lock_guard lock(mutex_);
    return parameters_.d;
}

// Returns whatever Results the work gives back.
Results DipartiteColorAndDepth::WithParameters(const std::function<Results(const Parameters&)>& work) {
    std::lock_guard lock(mutex_);
    return work(parameters_);
}

}  // namespace vantle
