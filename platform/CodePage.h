#pragma once

#include <string>
#include <string_view>

namespace Platform {

// Text in the system's OEM code page, as UTF-8: the code page that the
// system's own archive tools write names in when they do not mark them as
// UTF-8 (936 on a Chinese Windows). Code page 437 on systems without one.
std::string OemText(std::string_view bytes);

}
