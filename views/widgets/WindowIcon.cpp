#include "views/widgets/WindowIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>
#include <memory>
#include <utility>

namespace ZEMClient::Views {

namespace {

    // Draws the icon from its SVG source at each size the window system asks
    // for, when it asks, and keeps what it drew. Rendered here rather than left
    // to an icon-engine plugin, so the icon shows wherever the program is
    // copied without Qt's plugin folders; drawn on demand, so that a start
    // renders and hands over only the few sizes the system uses, not every
    // size up to the largest.
    class SvgIconEngine final : public QIconEngine {
    public:
        void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override { Renderer().render(painter, rect); }

        QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            const std::pair key { size.width(), size.height() };
            if (const auto drawn = m_drawn.find(key); drawn != m_drawn.end())
                return drawn->second;
            QPixmap pixmap(size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(), size), mode, state);
            painter.end();
            m_drawn.emplace(key, pixmap);
            return pixmap;
        }

        QIconEngine* clone() const override { return new SvgIconEngine; }

    private:
        QSvgRenderer& Renderer()
        {
            if (!m_renderer)
                m_renderer = std::make_unique<QSvgRenderer>(QStringLiteral(":/icons/ZEMClient.svg"));
            return *m_renderer;
        }

        std::unique_ptr<QSvgRenderer> m_renderer;
        std::map<std::pair<int, int>, QPixmap> m_drawn;
    };

}

QIcon WindowIcon()
{
    return QIcon(new SvgIconEngine);
}

}
