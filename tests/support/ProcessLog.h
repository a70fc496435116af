#pragma once
// What the process logger writes from a point on, so a test sees only the
// lines of what it did.
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "service_engine/core/Logger.h"

namespace vantle::test_support {

class ProcessLogMark {
public:
    ProcessLogMark() : start_(all().size()) {}
    // The text logged since the mark was made.
    std::string Since() const {
        const std::string text = all();
        return text.size() > start_ ? text.substr(start_) : std::string();
    }
    // How often the text appears since the mark.
    std::size_t Count(const std::string& needle) const {
        const std::string text = Since();
        std::size_t n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
            ++n;
        return n;
    }

private:
    static std::string all() {
        auto logger = get_logger();
        auto* file_logger = dynamic_cast<Logger*>(logger.get());
        if (!file_logger) return {};
        logger->ProcessQueue();
        std::ifstream in(file_logger->FilePath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::size_t start_;
};

}  // namespace vantle::test_support
