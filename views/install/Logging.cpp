#include "views/Logging.h"

Q_LOGGING_CATEGORY(lcViews, "zem.views")
