#include "render.h"

#include <QImage>
#include <QString>

namespace devctl::sim {

bool renderLabel(const epl2::Label& label, const std::string& pngPath) {
    const int width = label.width > 0 ? label.width : 832;
    const int length = label.length > 0 ? label.length : 1216;
    QImage image(width, length, QImage::Format_Grayscale8);
    image.fill(255);
    for (const epl2::Graphic& g : label.graphics) {
        for (int y = 0; y < g.bitmap.height; ++y) {
            for (int x = 0; x < g.bitmap.width; ++x) {
                const int px = g.x + x;
                const int py = g.y + y;
                if (g.bitmap.at(x, y) && px >= 0 && px < width && py >= 0 && py < length) {
                    image.setPixel(px, py, qRgb(0, 0, 0));
                }
            }
        }
    }
    if (label.bottomFirst) {
        image = image.mirrored(true, true);
    }
    return image.save(QString::fromStdString(pngPath), "PNG");
}

} // namespace devctl::sim
