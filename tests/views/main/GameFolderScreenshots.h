#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The main window after the stand-in mod loader has reported, and the mod
// manager opened from it, in an installation of their own; fails (counts a
// failure) when the loader's report does not reach the run log.
QCoro::Task<> TakeGameFolderPictures(QString folder, int& failures);
