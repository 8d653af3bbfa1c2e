#pragma once

#include <QString>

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

    // Throws std::system_error when the pipe fails.
    void WriteLine(const QString& line);

private:
    std::shared_ptr<Platform::NamedPipeServer> m_pipe;
};

}
