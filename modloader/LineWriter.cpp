/*
 * Encodes each line as UTF-8 plus CR LF and hands the bytes to the shared pipe in a single bounded
 * write.
 */
#include "modloader/LineWriter.h"

#include "platform/NamedPipe.h"

namespace PMLCommunicate {

LineWriter::LineWriter(std::shared_ptr<Platform::NamedPipeServer> pipe)
    : m_pipe(std::move(pipe))
{
}

bool LineWriter::WriteLine(const QString& line, std::chrono::milliseconds bound)
{
    const QByteArray bytes = line.toUtf8() + "\r\n";
    return m_pipe->Write(std::string_view(bytes.constData(), std::size_t(bytes.size())), bound);
}

}
