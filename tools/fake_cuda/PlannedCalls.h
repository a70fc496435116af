#pragma once
// Call counts and planned failures of a stand-in library's exports, kept
// under the library's own lock.
#include <map>
#include <string>
#include <vector>

namespace vantle::fake {

class PlannedCalls {
public:
    // Counts the call; the planned failure code for it, or 0 to go on.
    int enter(const char* function) {
        const long n = ++calls_[function];
        auto it = failures_.find(function);
        if (it == failures_.end()) return 0;
        for (auto f = it->second.begin(); f != it->second.end(); ++f) {
            if (f->call == n) {
                const int code = f->code;
                it->second.erase(f);
                return code;
            }
        }
        return 0;
    }
    // The nth call from now (1 = the next) answers code.
    void fail(const char* function, int nth, int code) {
        if (!function || nth < 1) return;
        failures_[function].push_back({calls_[function] + nth, code});
    }
    long count(const char* function) const {
        auto it = calls_.find(function ? function : "");
        return it == calls_.end() ? 0 : it->second;
    }
    void clear() {
        calls_.clear();
        failures_.clear();
    }

private:
    struct Failure {
        long call;
        int code;
    };
    std::map<std::string, long> calls_;
    std::map<std::string, std::vector<Failure>> failures_;
};

}  // namespace vantle::fake
