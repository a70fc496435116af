/*
 * Keeps linked programs in a mutex-guarded map keyed by the (type, name) pair of each of the three
 * shader stages. A missing program is built through a caller-supplied factory, and the whole map
 * can be deleted or forgotten on request.
 */
#include "service_engine/snorvel/ProgramCache.h"

namespace vantle {

ProgramCache::Key ProgramCache::KeyFor(const std::shared_ptr<Shader>& vertex, const std::shared_ptr<Shader>& geometry,
                                       const std::shared_ptr<Shader>& fragment) {
    auto key_of = [](const std::shared_ptr<Shader>& s) {
        return s ? ShaderKey(s->GetType(), s->GetName()) : ShaderKey(0, std::string());
    };
    return {key_of(vertex), key_of(geometry), key_of(fragment)};
}

std::shared_ptr<Program> ProgramCache::Get(const std::shared_ptr<Shader>& vertex,
                                           const std::shared_ptr<Shader>& geometry,
                                           const std::shared_ptr<Shader>& fragment, const Factory& make) {
    const Key key = KeyFor(vertex, geometry, fragment);
    // Find locks and unlocks on its own, so the factory below runs with the mutex free.
    if (auto cached = Find(key)) return cached;
    std::shared_ptr<Program> program = make ? make() : nullptr;
    if (!program) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // This is an assignment, not an insert, so a program another caller stored under the same key
    // meanwhile is replaced.
    programs_[key] = program;
    return program;
}

std::shared_ptr<Program> ProgramCache::Find(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = programs_.find(key);
    return it == programs_.end() ? nullptr : it->second;
}

std::size_t ProgramCache::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return programs_.size();
}

void ProgramCache::DeleteAll() {
    std::map<Key, std::shared_ptr<Program>> programs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping leaves the member map empty under the lock, and the Delete calls below then run
        // without it.
        programs.swap(programs_);
    }
    for (auto& [key, program] : programs)
        if (program) program->Delete();
}

void ProgramCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    programs_.clear();
}

}  // namespace vantle
