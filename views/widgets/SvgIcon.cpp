/*
 * Wraps a resource SVG in a QIcon through a private engine that parses the file on first use. It
 * fits each requested size to the file's default size, keeping its proportions, and keeps one
 * drawn pixmap per fitted size; paint asks for device pixels and lets drawPixmap scale them into
 * the logical rect.
 */
#include "views/widgets/SvgIcon.h"

#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>
#include <memory>
#include <utility>

namespace ZEMClient::Views {

namespace {

    // Renders the file into a pixmap of each size asked for, keeping the
    // file's proportions, and keeps what it drew. Painting goes through such a
    // pixmap at the device's pixel size, so the icon looks the same wherever
    // it is painted.
    class SvgIconEngine final : public QIconEngine {
    public:
        explicit SvgIconEngine(QString resource)
            : m_resource(std::move(resource))
        {
        }

        void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
        {
            // With a pixel ratio of 2, a 16x16 rect asks for a 32x32 pixmap.
            QSize pixels = rect.size();
            if (painter->device())
                pixels *= painter->device()->devicePixelRatio();
            painter->drawPixmap(rect, pixmap(pixels, mode, state));
        }

        QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
        {
            QSize fitted = Renderer().defaultSize();
            if (!fitted.isNull())
                fitted.scale(size, Qt::KeepAspectRatio);
            return fitted;
        }

        QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            const QSize fitted = actualSize(size, mode, state);
            if (fitted.isEmpty())
                return {};
            // Keyed on the fitted size, so for a 100x50 file requests of 32x32 and 32x40 share one
            // pixmap.
            const std::pair key { fitted.width(), fitted.height() };
            if (const auto drawn = m_drawn.find(key); drawn != m_drawn.end())
                return drawn->second;
            QPixmap pixmap(fitted);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            Renderer().render(&painter);
            painter.end();
            m_drawn.emplace(key, pixmap);
            return pixmap;
        }

        // The copy starts with no renderer and no drawn pixmaps.
        QIconEngine* clone() const override { return new SvgIconEngine(m_resource); }

    private:
        QSvgRenderer& Renderer()
        {
            if (!m_renderer)
                m_renderer = std::make_unique<QSvgRenderer>(m_resource);
            return *m_renderer;
        }

        QString m_resource;
        std::unique_ptr<QSvgRenderer> m_renderer;
        std::map<std::pair<int, int>, QPixmap> m_drawn;
    };

}

QIcon SvgIcon(const QString& resource)
{
    return QIcon(new SvgIconEngine(resource));
}

}
