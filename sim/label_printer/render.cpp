#include "render.h"

#include <QImage>
#include <QString>

namespace devctl::sim {

bool renderLabel(int width, int length, const std::vector<raster::Graphic>& graphics, bool turned,
                 const std::string& pngPath) {
    width = width > 0 ? width : 832;
    length = length > 0 ? length : 1216;
    QImage image(width, length, QImage::Format_Grayscale8);
    image.fill(255);
    for (const raster::Graphic& g : graphics) {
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
    if (turned) {
        image = image.mirrored(true, true);
    }
    return image.save(QString::fromStdString(pngPath), "PNG");
}

} // namespace devctl::sim
