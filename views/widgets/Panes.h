#pragma once

#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace ZEMClient::Views {

// The parts every pane of the main window is made of.

// A pane's heading: 20 pixels, semi-bold, 8 pixels above the pane.
QLabel* SectionTitle(const QString& text);

// A rounded box around a list or a text; the style sheet draws it.
QFrame* Pane(int padding, QWidget* content);

// A widget that shares its row or column by its stretch alone, whatever its
// content asks for.
void ShareByStretch(QWidget* widget);

}
