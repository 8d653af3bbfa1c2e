/*
 * Defines the lcViews logging category under the name "zem.views".
 */
#include "views/install/Logging.h"

Q_LOGGING_CATEGORY(lcViews, "zem.views")
