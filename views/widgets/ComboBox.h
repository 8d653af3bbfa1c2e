#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>

namespace ZEMClient::Views {

// QComboBox whose drop-down arrow is the chevron the style sheet names in its
// `chevron` property (an SVG of the program's resources), centred 12 × 12 in
// the drop-down part, drawn as the style sheet would draw it as an image but
// without loading Qt's SVG plugins on the way to the window's first picture.
class ComboBox final : public QComboBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComboBox)
    Q_PROPERTY(QString chevron READ Chevron WRITE SetChevron)

public:
    explicit ComboBox(QWidget* parent = nullptr);

    QString Chevron() const;
    void SetChevron(const QString& resource);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_chevronResource;
    QIcon m_chevron;
};

}
