#pragma once

#include "views/main/MainWindowEnvironment.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

class QWidget;

namespace ZEMClient::Views {
class MainWindow;
class MessageDialog;
}

// What the picture programs share: waits that let the windows settle, saving
// with a line per picture, and the program around the pictures.
namespace ZEMClient::Screenshots {

// Lets layouts, fonts and the service's replies settle before a picture.
QCoro::Task<> Pause(std::chrono::milliseconds length = std::chrono::milliseconds(300));

// Polls for the condition a tenth of a second at a time; false when it still
// does not hold at the bound.
QCoro::Task<bool> Until(std::function<bool()> condition, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Saves the picture and prints one line saying whether it was saved.
bool SavePicture(const QPixmap& picture, const QString& path);

// A picture of the widget; a missing widget counts as a failure.
bool Save(QWidget* widget, const QString& path);

// The window at its start size, at 900 x 600 and at the screen's size, as
// <stem>-start.png, <stem>-900x600.png and <stem>-full.png; the number of
// pictures that could not be saved.
QCoro::Task<int> SaveSizes(Views::MainWindow& window, QString stem);

// A client of version 1.0.7 in an installation of its own that talks to the
// service at the URL with the key.
Views::MainWindowEnvironment ServiceEnvironment(
    const std::string& serviceUrl, const QByteArray& key, const QString& programDirectory, const QString& settingsDirectory);

// The first visible message dialog among the top-level windows, if any.
Views::MessageDialog* VisibleDialog();

// Takes the program's pictures into the folder, adding to failures for each
// one it could not take.
using PictureTask = std::function<QCoro::Task<>(QString folder, int& failures)>;

// The whole program: `<program> <folder> [light|dark]` builds the application
// under the chosen theme, takes the pictures and exits 0 only when all were saved.
int RunPictureProgram(int argc, char* argv[], const PictureTask& takePictures);

}
