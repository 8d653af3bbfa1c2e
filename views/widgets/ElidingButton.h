#pragma once

#include <QPushButton>

namespace ZEMClient::Views {

// A push button whose caption is a lead, a name and a tail ("进入 " 合集
// " 文件夹"). Given less than its natural width it cuts the name, and only
// the name, with "…", down to the lead, "…" and the tail; the whole caption
// is then its tool tip. text() is always the whole caption.
class ElidingButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidingButton)

public:
    explicit ElidingButton(const QString& caption, QWidget* parent = nullptr);

    void SetCaption(const QString& lead, const QString& name = {}, const QString& tail = {});
    // The caption as it is drawn at the current width.
    QString DisplayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the button's frame and padding take beside the caption.
    int Chrome() const;
    // The parts of the caption; a caption set by setText is all lead.
    std::tuple<QString, QString, QString> Parts() const;
    void UpdateToolTip();

    QString m_lead;
    QString m_name;
    QString m_tail;
};

}
