#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace Platform {
class NamedPipeServer;
}

namespace PMLCommunicate {

// Writes text lines to the mod loader: UTF-8 without a byte-order mark, each
// ended by CR LF and handed to the pipe whole.
class LineWriter final {
public:
    explicit LineWriter(std::shared_ptr<Platform::NamedPipeServer> pipe);

    // False when the pipe did not take the line within the bound. Throws
    // std::system_error when the pipe fails.
    bool WriteLine(const QString& line, std::chrono::milliseconds bound);

private:
    std::shared_ptr<Platform::NamedPipeServer> m_pipe;
};

}
