// Draws the program's own pictures that no designer supplied: the result
// page's lens picture, the history header's order icon, the chat button's
// icon and the report's product logo. The PNGs are committed; run
// `build/draw_assets [repository folder]` only to redraw them.

#include "ui/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

const QColor kBlue(theme::kBrand);
const QColor kLightBlue(theme::kBrandSky);

bool save(const QString& root, const QString& relative, const QSize& size,
          const std::function<void(QPainter&)>& draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        draw(painter);
    }
    const QString path = QDir(root).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A rigid lens seen from the side: a thin shell over the cornea's curve.
void draw_lens(QPainter& p, const QRectF& box, const QColor& colour)
{
    QPainterPath shell;
    const QPointF left(box.left(), box.bottom());
    const QPointF right(box.right(), box.bottom());
    shell.moveTo(left);
    shell.cubicTo(QPointF(box.left() + box.width() * 0.15, box.top()),
                  QPointF(box.right() - box.width() * 0.15, box.top()), right);
    const double t = box.height() * 0.16;
    shell.cubicTo(QPointF(box.right() - box.width() * 0.18, box.top() + t),
                  QPointF(box.left() + box.width() * 0.18, box.top() + t), left);
    QColor fill = colour;
    fill.setAlpha(150);
    p.setPen(QPen(colour, box.height() * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(shell);
}

void lens_results(QPainter& p)
{
    // Lens on the left, three parameter bars on the right.
    draw_lens(p, QRectF(24, 70, 190, 110), kLightBlue);
    p.setPen(QPen(kBlue, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30, 196), QPointF(208, 196));
    const double widths[] = {170, 120, 150};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        const double y = 62 + i * 46;
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(256, y + 12), 9, 9);
        p.setBrush(i == 1 ? kLightBlue : kBlue);
        p.drawRoundedRect(QRectF(278, y, widths[i], 24), 12, 12);
    }
}

void order_icon(QPainter& p)
{
    // A parcel in white lines, for a blue tile.
    const QPen pen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPolygonF top;
    top << QPointF(48, 10) << QPointF(86, 28) << QPointF(48, 46) << QPointF(10, 28);
    p.drawPolygon(top);
    p.drawLine(QPointF(10, 28), QPointF(10, 70));
    p.drawLine(QPointF(86, 28), QPointF(86, 70));
    p.drawLine(QPointF(48, 46), QPointF(48, 88));
    p.drawLine(QPointF(10, 70), QPointF(48, 88));
    p.drawLine(QPointF(86, 70), QPointF(48, 88));
    p.drawLine(QPointF(29, 19), QPointF(67, 37));
}

void chat_icon(QPainter& p)
{
    // A white speech bubble with three dots, for the round blue button.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(8, 12, 72, 50), 18, 18);
    QPainterPath tail;
    tail.moveTo(22, 56);
    tail.lineTo(16, 78);
    tail.lineTo(40, 60);
    tail.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(bubble.united(tail));
    p.setBrush(kBlue);
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(28 + i * 16, 37), 5.5, 5.5);
}

void product_logo(QPainter& p)
{
    // The mark (a lens resting on the cornea), then the name in two weights.
    QPainterPath cornea;
    cornea.moveTo(16, 226);
    cornea.cubicTo(QPointF(42, 96), QPointF(178, 96), QPointF(204, 226));
    p.setPen(QPen(kLightBlue, 9, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cornea);
    draw_lens(p, QRectF(28, 64, 164, 112), kBlue);
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(104);
    name.setBold(true);
    p.setFont(name);
    p.setPen(kBlue);
    p.drawText(QRectF(230, 40, 560, 130), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Cadrelle"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(62);
    p.setFont(sub);
    p.setPen(kLightBlue);
    p.drawText(QRectF(234, 170, 560, 90), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("calculate"));
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VYRN_SOURCE_DIR);
    bool ok = true;
    ok &= save(root, "assets/icons/lens_results.png", QSize(440, 240), lens_results);
    ok &= save(root, "assets/icons/order.png", QSize(96, 96), order_icon);
    ok &= save(root, "assets/icons/chat_active.png", QSize(88, 88), chat_icon);
    ok &= save(root, "assets/logos cadrelle/Cadrelle calculate.png", QSize(800, 300), product_logo);
    return ok ? 0 : 1;
}
