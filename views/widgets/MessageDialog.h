#pragma once

#include <QDialog>

#include <optional>

class QAbstractScrollArea;
class QPushButton;

namespace ZEMClient::Views {

class WrappingText;

// A small window with a message and one button ("确定"), or two for a question
// ("是", "否"). It is built for one message and thrown away after it closes.
class MessageDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageDialog)

public:
    MessageDialog(const QString& title, const QString& message, bool confirmation, int height, int width, QWidget* parent = nullptr);

    // Yes or no when a question was answered by its buttons; none after "确定"
    // or the window's close box.
    std::optional<bool> Answer() const { return m_answer; }

    WrappingText* MessageText() const { return m_text; }
    // The text scrolls itself.
    QAbstractScrollArea* MessageScroller() const;

    static constexpr int ContentMargin = 16;
    static constexpr int ButtonSpacing = 8;
    static constexpr int ButtonTopMargin = 12;
    static constexpr int ButtonMinimumWidth = 80;

private:
    QPushButton* AddButton(const QString& caption, std::optional<bool> answer);

    WrappingText* m_text = nullptr;
    QWidget* m_buttons = nullptr;
    std::optional<bool> m_answer;
};

}
