#include "modloader/LineWriter.h"

#include "platform/NamedPipe.h"

namespace PMLCommunicate {

LineWriter::LineWriter(std::shared_ptr<Platform::NamedPipeServer> pipe)
    : m_pipe(std::move(pipe))
{
}

void LineWriter::WriteLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + "\r\n";
    m_pipe->Write(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}
