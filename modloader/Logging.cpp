/*
 * Defines the logging category under which mod loader messages are reported.
 */
#include "modloader/Logging.h"

Q_LOGGING_CATEGORY(lcModLoader, "zem.modloader")
