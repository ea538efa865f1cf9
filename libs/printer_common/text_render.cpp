#include "text_render.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <iconv.h>
#include FT_FREETYPE_H

#include <memory>

namespace devctl::raster {

namespace {

std::string convert(const std::string& text, const char* to) {
    iconv_t cd = iconv_open(to, "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    std::string in = text;
    std::string out(text.size() * 4 + 8, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size();
    std::size_t ol = out.size();
    while (il > 0 && iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
        // A byte that is not GBK is skipped, the rest of the line still prints.
        ++ip;
        --il;
    }
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// The font file and face index fontconfig picks for a family name.
std::optional<std::pair<std::string, int>> fontFile(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return std::nullopt;
    }
    FcChar8* file = nullptr;
    int index = 0;
    std::optional<std::pair<std::string, int>> found;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        found.emplace(reinterpret_cast<const char*>(file), index);
    }
    FcPatternDestroy(match);
    return found;
}

struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() { FT_Init_FreeType(&lib); }
    ~FtLibrary() { FT_Done_FreeType(lib); }
};

} // namespace

std::optional<Bitmap> renderText(const std::string& gbkText, const std::string& gbkFace, int height,
                                 bool bold, bool underline) {
    static FtLibrary ft;
    const auto file = fontFile(convert(gbkFace, "UTF-8"));
    if (!file || ft.lib == nullptr || height <= 0) {
        return std::nullopt;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(ft.lib, file->first.c_str(), file->second, &face) != 0) {
        return std::nullopt;
    }
    std::unique_ptr<FT_FaceRec_, void (*)(FT_Face)> owner(face, [](FT_Face f) { FT_Done_Face(f); });
    // The height is that of the character cell, ascent and descent together, as the printer's
    // Windows fonts take it; the face's em is smaller by its own ratio.
    const long cell = face->ascender - face->descender;
    const long em = face->units_per_EM;
    FT_Set_Pixel_Sizes(face, 0,
                       static_cast<FT_UInt>(cell > 0 && em > 0 ? height * em / cell : height));
    const std::string utf32 = convert(gbkText, "UTF-32LE");
    const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    // First pass: the advance of the whole line.
    int advance = 0;
    std::vector<std::uint32_t> chars;
    for (std::size_t i = 0; i + 4 <= utf32.size(); i += 4) {
        std::uint32_t c = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            c |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf32[i + k])) << (8 * k);
        }
        chars.push_back(c);
        if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) {
            advance += static_cast<int>(face->glyph->advance.x >> 6);
        }
    }
    // The line is as tall as the face reaches above and below its base line, so no glyph is cut.
    const int descender = static_cast<int>(-(face->size->metrics.descender >> 6));
    Bitmap line = Bitmap::blank(advance + (bold ? 1 : 0), ascender + descender);
    int pen = 0;
    for (const std::uint32_t c : chars) {
        // Rendered in grey and cut at half: the hinted one-bit rendering of the library breaks
        // the strokes of Chinese glyphs at label heights.
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0 ||
            face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
            continue;
        }
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        for (unsigned r = 0; r < bm.rows; ++r) {
            for (unsigned col = 0; col < bm.width; ++col) {
                const unsigned char grey = bm.buffer[r * static_cast<unsigned>(bm.pitch) + col];
                if (grey < 128) {
                    continue;
                }
                const int x = pen + g->bitmap_left + static_cast<int>(col);
                const int y = ascender - g->bitmap_top + static_cast<int>(r);
                for (int dx = 0; dx <= (bold ? 1 : 0); ++dx) {
                    if (x + dx >= 0 && x + dx < line.width && y >= 0 && y < line.height) {
                        line.set(x + dx, y);
                    }
                }
            }
        }
        pen += static_cast<int>(g->advance.x >> 6);
    }
    if (underline && ascender + 1 < line.height) {
        for (int x = 0; x < line.width; ++x) {
            line.set(x, ascender + 1);
        }
    }
    return line;
}

} // namespace devctl::raster
