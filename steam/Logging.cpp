/*
 * Declares the run log's category for the Steam lookup, named zem.steam.
 */
#include "steam/Logging.h"

Q_LOGGING_CATEGORY(lcSteam, "zem.steam")
