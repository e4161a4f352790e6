// VN-2000 provinces: folded names and aliases to the central meridian of each
// province's TM-3 zone, and the "vn2000:<province>" spec form.
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "map/projection/projection.hpp"

namespace orvella::map::projection {

namespace text = base::text;

// Keys and aliases are compared exactly with the output of fold_province_name, so each must be
// written in that form: lower-case ASCII letters or digits, with no spaces or marks. A name
// containing a space or a diacritic would never match. The first column takes no part in the
// lookup. Rows are searched from the top and the first match wins, so a new alias must not repeat
// a key or alias of another province.
const std::array<Vn2000Province, kProvinceCount> VN2000_PROVINCES = {{
    {"An Giang", "angiang", {}, 104.75},
    {"Bà Rịa - Vũng Tàu", "bariavungtau", {"vungtau"}, 107.75},
    {"Bạc Liêu", "baclieu", {}, 105},
    {"Bắc Giang", "bacgiang", {}, 107},
    {"Bắc Kạn", "backan", {}, 106.5},
    {"Bắc Ninh", "bacninh", {}, 105.5},
    {"Bến Tre", "bentre", {}, 105.75},
    {"Bình Dương", "binhduong", {}, 105.75},
    {"Bình Định", "binhdinh", {"quynhon"}, 108.25},
    {"Bình Phước", "binhphuoc", {}, 106.25},
    {"Bình Thuận", "binhthuan", {"phantiet"}, 108.5},
    {"Cà Mau", "camau", {}, 104.5},
    {"Cao Bằng", "caobang", {}, 105.75},
    {"Cần Thơ", "cantho", {}, 105},
    {"Đà Nẵng", "danang", {}, 107.75},
    {"Đắk Lắk", "daklak", {"buonmathuot", "daclac"}, 108.5},
    {"Đắk Nông", "daknong", {"dacnong"}, 108.5},
    {"Điện Biên", "dienbien", {"dienbienphu"}, 103},
    {"Đồng Nai", "dongnai", {"bienhoa"}, 107.75},
    {"Đồng Tháp", "dongthap", {"caolanh"}, 105},
    {"Gia Lai", "gialai", {"pleiku"}, 108.5},
    {"Hà Giang", "hagiang", {}, 105.5},
    {"Hà Nam", "hanam", {"phuly"}, 105},
    {"Hà Nội", "hanoi", {}, 105},
    {"Hà Tĩnh", "hatinh", {}, 105.5},
    {"Hải Dương", "haiduong", {}, 105.5},
    {"Hải Phòng", "haiphong", {}, 105.75},
    {"Hậu Giang", "haugiang", {"vithanh", "vitri"}, 105},
    {"Hòa Bình", "hoabinh", {}, 106},
    {"Hưng Yên", "hungyen", {}, 105.5},
    {"Khánh Hòa", "khanhhoa", {"nhatrang"}, 108.25},
    {"Kiên Giang", "kiengiang", {"rachgia", "phuquoc"}, 104.5},
    {"Kon Tum", "kontum", {}, 107.5},
    {"Lai Châu", "laichau", {}, 103},
    {"Lạng Sơn", "langson", {}, 107.25},
    {"Lào Cai", "laocai", {"sapa"}, 104.75},
    {"Lâm Đồng", "lamdong", {"dalat"}, 107.75},
    {"Long An", "longan", {"tanan"}, 105.75},
    {"Nam Định", "namdinh", {}, 105.5},
    {"Nghệ An", "nghean", {"vinh"}, 104.75},
    {"Ninh Bình", "ninhbinh", {}, 105},
    {"Ninh Thuận", "ninhthuan", {"phanrang"}, 108.25},
    {"Phú Thọ", "phutho", {"viettri"}, 104.75},
    {"Phú Yên", "phuyen", {"tuyhoa"}, 108.5},
    {"Quảng Bình", "quangbinh", {"donghoi"}, 106},
    {"Quảng Nam", "quangnam", {"tamky", "hoian"}, 107.75},
    {"Quảng Ngãi", "quangngai", {}, 108},
    {"Quảng Ninh", "quangninh", {"halong"}, 107.75},
    {"Quảng Trị", "quangtri", {"dongha"}, 106.25},
    {"Sóc Trăng", "soctrang", {}, 105.5},
    {"Sơn La", "sonla", {}, 104},
    {"Tây Ninh", "tayninh", {}, 105.5},
    {"Thái Bình", "thaibinh", {}, 105.5},
    {"Thái Nguyên", "thainguyen", {}, 106.5},
    {"Thanh Hóa", "thanhhoa", {}, 105},
    {"Thừa Thiên Huế", "thuathienhue", {"hue"}, 107},
    {"Tiền Giang", "tiengiang", {"mytho"}, 105.75},
    {"TP. Hồ Chí Minh", "tphochiminh", {"tphcm", "saigon", "hochiminh", "hcm"}, 105.75},
    {"Trà Vinh", "travinh", {}, 105.5},
    {"Tuyên Quang", "tuyenquang", {}, 106},
    {"Vĩnh Long", "vinhlong", {}, 105.5},
    {"Vĩnh Phúc", "vinhphuc", {"vinhyen"}, 105},
    {"Yên Bái", "yenbai", {}, 104.75},
}};

namespace {

// The base letter of a lower-case Vietnamese letter, or 0.
char vietnamese_base(char32_t cp) {
    // Each accented letter is matched as a single code point. Text that spells it as a plain
    // letter plus a combining mark folds the same way, since the caller keeps the plain letter and
    // drops the mark. The letter đ has no such two-part spelling and depends on its row here.
    static constexpr struct {
        char base;
        std::u32string_view letters;
    } kTable[] = {
        {'a', U"àáâãăạảấầẩẫậắằẳẵặ"},
        {'e', U"èéêẹẻẽếềểễệ"},
        {'i', U"ìíĩỉị"},
        {'o', U"òóôõơọỏốồổỗộớờởỡợ"},
        {'u', U"ùúũưụủứừửữự"},
        {'y', U"ýỳỵỷỹ"},
        {'d', U"đ"},
    };
    for (const auto& row : kTable) {
        if (row.letters.find(cp) != std::u32string_view::npos) return row.base;
    }
    return 0;
}

}  // namespace

std::string fold_province_name(std::string_view input) {
    // Lower-casing comes first because both the range test and the letter table hold lower-case
    // forms only. For example "TP. Hồ Chí Minh" ends as "tphochiminh": the dot and spaces vanish,
    // ồ becomes o and í becomes i.
    const std::string lower = text::to_lower(input);
    std::string out;
    std::string_view s = lower;
    while (!s.empty()) {
        text::Decoded d = text::decode_one(s);
        // The loop ends only because every decoded step removes at least one byte, so decode_one
        // must report a nonzero length even for malformed input.
        s.remove_prefix(d.len);
        char32_t cp = d.cp;
        if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
            out.push_back(static_cast<char>(cp));
        } else if (char b = vietnamese_base(cp)) {
            out.push_back(b);
        }
    }
    return out;
}

std::optional<double> lookup_province(std::string_view name) {
    const std::string folded = fold_province_name(name);
    // Text made up only of punctuation or blanks folds to nothing and names no province.
    if (folded.empty()) return std::nullopt;
    for (const auto& p : VN2000_PROVINCES) {
        if (p.key == folded) return p.meridian;
        for (std::string_view a : p.aliases) {
            // Unused alias slots are empty and are skipped. "Sài Gòn" folds to "saigon", misses
            // the key of its row and matches here, giving 105.75.
            if (!a.empty() && a == folded) return p.meridian;
        }
    }
    return std::nullopt;
}

std::optional<double> province_meridian(std::string_view head) {
    // The colon is tried over the whole head before the slash. "VN2000:Đà Nẵng" splits into
    // "VN2000" and "Đà Nẵng", which folds to "danang" and gives 107.75; "vn2000/hue" has no colon,
    // so the second pass splits it and gives 107.
    for (char sep : {':', '/'}) {
        auto at = head.find(sep);
        if (at == std::string_view::npos) continue;
        std::string_view prefix = text::trim(head.substr(0, at));
        for (std::string_view name : {"vn2000", "vn-2000", "vn2000tm3", "vn-2000-tm3"}) {
            // The prefix is compared without folding, only ignoring ASCII case, which is why the
            // hyphenated spellings are listed separately. Once it matches, the lookup's answer is
            // final: an unknown province returns nothing, the same result as a head with another
            // prefix, so callers cannot tell the two apart.
            if (text::eq_ignore_ascii_case(prefix, name))
                return lookup_province(head.substr(at + 1));
        }
    }
    return std::nullopt;
}

}  // namespace orvella::map::projection
