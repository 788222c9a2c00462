/*
 * Maps POSIX-style locale names to Windows LANGIDs and two-letter territories to Windows GEOIDs. A
 * name is split into normalised language, territory and modifier, old language codes are replaced,
 * and a sorted table is searched from the exact combination down to the language's default.
 * Territories go to a second sorted table. Both searches are binary, so the static assertions that
 * check the order at compile time are what makes the lookups reliable. All data is constant and
 * the functions keep no state between calls.
 */
#include "env/locale_ids.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace env {
namespace {

// One published language identifier. An empty territory marks the
// language's default for that modifier; a (language, modifier) pair with a
// single territory needs none, as its one row is the default. The modifier
// is the glibc "@modifier" that selects a script or variant, empty for the
// locale without one.
struct LocaleRow {
  // Two or three lower-case letters, the form SplitLocaleName produces; a row in another case
  // would never match.
  std::string_view language;
  // Two upper-case letters, or empty for a default row.
  std::string_view territory;
  // Lower case, because the modifier of a parsed name is lower-cased before the comparison.
  std::string_view modifier;
  // Primary language in the low 10 bits, sublanguage above them: 0x0C07 is primary 0x07 with
  // sublanguage 3. Different rows may share one value, as a default row repeats the identifier of
  // the territory it stands for.
  std::uint16_t langId;
};

// langId is left out of the order, so a search key can carry 0 there and still compare equal to
// the row it looks for. Two rows with the same first three fields count as duplicates even when
// their identifiers differ.
constexpr bool operator<(const LocaleRow& a, const LocaleRow& b) {
  return std::tie(a.language, a.territory, a.modifier) <
         std::tie(b.language, b.territory, b.modifier);
}

// Sorted by language, territory, modifier. Territories with no identifier of
// their own (de_BE, en_NG, ar_IN, ...) are absent: they take the default.
constexpr LocaleRow kLocales[] = {
    {"af", "ZA", "", 0x0436},
    {"am", "ET", "", 0x045E},
    {"ar", "", "", 0x0401},
    {"ar", "AE", "", 0x3801},
    {"ar", "BH", "", 0x3C01},
    {"ar", "DZ", "", 0x1401},
    {"ar", "EG", "", 0x0C01},
    {"ar", "IQ", "", 0x0801},
    {"ar", "JO", "", 0x2C01},
    {"ar", "KW", "", 0x3401},
    {"ar", "LB", "", 0x3001},
    {"ar", "LY", "", 0x1001},
    {"ar", "MA", "", 0x1801},
    {"ar", "OM", "", 0x2001},
    {"ar", "QA", "", 0x4001},
    {"ar", "SA", "", 0x0401},
    {"ar", "SY", "", 0x2801},
    {"ar", "TN", "", 0x1C01},
    {"ar", "YE", "", 0x2401},
    {"arn", "CL", "", 0x047A},
    {"as", "IN", "", 0x044D},
    {"az", "AZ", "", 0x042C},
    {"az", "AZ", "cyrillic", 0x082C},
    {"ba", "RU", "", 0x046D},
    {"be", "BY", "", 0x0423},
    {"bg", "BG", "", 0x0402},
    {"bn", "", "", 0x0445},
    {"bn", "BD", "", 0x0845},
    {"bn", "IN", "", 0x0445},
    {"bo", "CN", "", 0x0451},
    {"br", "FR", "", 0x047E},
    {"bs", "BA", "", 0x141A},
    {"bs", "BA", "cyrillic", 0x201A},
    {"ca", "ES", "", 0x0403},
    {"ca", "ES", "valencia", 0x0803},
    {"chr", "US", "", 0x045C},
    {"ckb", "IQ", "", 0x0492},
    {"co", "FR", "", 0x0483},
    {"cs", "CZ", "", 0x0405},
    {"cy", "GB", "", 0x0452},
    {"da", "DK", "", 0x0406},
    {"de", "", "", 0x0407},
    {"de", "AT", "", 0x0C07},
    {"de", "CH", "", 0x0807},
    {"de", "DE", "", 0x0407},
    {"de", "LI", "", 0x1407},
    {"de", "LU", "", 0x1007},
    {"dsb", "DE", "", 0x082E},
    {"dv", "MV", "", 0x0465},
    {"dz", "BT", "", 0x0C51},
    {"el", "GR", "", 0x0408},
    {"en", "", "", 0x0409},
    {"en", "AE", "", 0x4C09},
    {"en", "AU", "", 0x0C09},
    {"en", "BZ", "", 0x2809},
    {"en", "CA", "", 0x1009},
    {"en", "GB", "", 0x0809},
    {"en", "HK", "", 0x3C09},
    {"en", "IE", "", 0x1809},
    {"en", "IN", "", 0x4009},
    {"en", "JM", "", 0x2009},
    {"en", "MY", "", 0x4409},
    {"en", "NZ", "", 0x1409},
    {"en", "PH", "", 0x3409},
    {"en", "SG", "", 0x4809},
    {"en", "TT", "", 0x2C09},
    {"en", "US", "", 0x0409},
    {"en", "ZA", "", 0x1C09},
    {"en", "ZW", "", 0x3009},
    // Spain's default is the modern sort, not the traditional 0x040A.
    {"es", "", "", 0x0C0A},
    {"es", "AR", "", 0x2C0A},
    {"es", "BO", "", 0x400A},
    {"es", "CL", "", 0x340A},
    {"es", "CO", "", 0x240A},
    {"es", "CR", "", 0x140A},
    {"es", "CU", "", 0x5C0A},
    {"es", "DO", "", 0x1C0A},
    {"es", "EC", "", 0x300A},
    {"es", "ES", "", 0x0C0A},
    {"es", "GT", "", 0x100A},
    {"es", "HN", "", 0x480A},
    {"es", "MX", "", 0x080A},
    {"es", "NI", "", 0x4C0A},
    {"es", "PA", "", 0x180A},
    {"es", "PE", "", 0x280A},
    {"es", "PR", "", 0x500A},
    {"es", "PY", "", 0x3C0A},
    {"es", "SV", "", 0x440A},
    {"es", "US", "", 0x540A},
    {"es", "UY", "", 0x380A},
    {"es", "VE", "", 0x200A},
    {"et", "EE", "", 0x0425},
    {"eu", "ES", "", 0x042D},
    {"fa", "IR", "", 0x0429},
    {"ff", "", "", 0x0467},
    {"ff", "NG", "", 0x0467},
    {"ff", "SN", "", 0x0867},
    {"fi", "FI", "", 0x040B},
    {"fil", "PH", "", 0x0464},
    {"fo", "FO", "", 0x0438},
    {"fr", "", "", 0x040C},
    {"fr", "BE", "", 0x080C},
    {"fr", "CA", "", 0x0C0C},
    {"fr", "CD", "", 0x240C},
    {"fr", "CH", "", 0x100C},
    {"fr", "CI", "", 0x300C},
    {"fr", "CM", "", 0x2C0C},
    {"fr", "FR", "", 0x040C},
    {"fr", "HT", "", 0x3C0C},
    {"fr", "LU", "", 0x140C},
    {"fr", "MA", "", 0x380C},
    {"fr", "MC", "", 0x180C},
    {"fr", "ML", "", 0x340C},
    {"fr", "RE", "", 0x200C},
    {"fr", "SN", "", 0x280C},
    {"fy", "NL", "", 0x0462},
    {"ga", "IE", "", 0x083C},
    {"gd", "GB", "", 0x0491},
    {"gl", "ES", "", 0x0456},
    {"gsw", "FR", "", 0x0484},
    {"gu", "IN", "", 0x0447},
    {"ha", "NG", "", 0x0468},
    {"haw", "US", "", 0x0475},
    {"he", "IL", "", 0x040D},
    {"hi", "IN", "", 0x0439},
    {"hr", "", "", 0x041A},
    {"hr", "BA", "", 0x101A},
    {"hr", "HR", "", 0x041A},
    {"hsb", "DE", "", 0x042E},
    {"hu", "HU", "", 0x040E},
    {"hy", "AM", "", 0x042B},
    {"id", "ID", "", 0x0421},
    {"ig", "NG", "", 0x0470},
    {"ii", "CN", "", 0x0478},
    {"is", "IS", "", 0x040F},
    {"it", "", "", 0x0410},
    {"it", "CH", "", 0x0810},
    {"it", "IT", "", 0x0410},
    // glibc's iu_CA is written in syllabics.
    {"iu", "CA", "", 0x045D},
    {"iu", "CA", "latin", 0x085D},
    {"ja", "JP", "", 0x0411},
    {"ka", "GE", "", 0x0437},
    {"kk", "KZ", "", 0x043F},
    {"kl", "GL", "", 0x046F},
    {"km", "KH", "", 0x0453},
    {"kn", "IN", "", 0x044B},
    {"ko", "KR", "", 0x0412},
    {"kok", "IN", "", 0x0457},
    // glibc's ks_IN is Perso-Arabic, published as ks-Arab without a country.
    {"ks", "IN", "", 0x0460},
    {"ks", "IN", "devanagari", 0x0860},
    {"ky", "KG", "", 0x0440},
    {"lb", "LU", "", 0x046E},
    {"lo", "LA", "", 0x0454},
    {"lt", "LT", "", 0x0427},
    {"lv", "LV", "", 0x0426},
    {"mi", "NZ", "", 0x0481},
    {"mk", "MK", "", 0x042F},
    {"ml", "IN", "", 0x044C},
    // Cyrillic in Mongolia, the traditional script in China.
    {"mn", "", "", 0x0450},
    {"mn", "CN", "", 0x0850},
    {"mn", "MN", "", 0x0450},
    {"moh", "CA", "", 0x047C},
    {"mr", "IN", "", 0x044E},
    {"ms", "", "", 0x043E},
    {"ms", "BN", "", 0x083E},
    {"ms", "MY", "", 0x043E},
    {"mt", "MT", "", 0x043A},
    {"my", "MM", "", 0x0455},
    {"nb", "NO", "", 0x0414},
    {"ne", "", "", 0x0461},
    {"ne", "IN", "", 0x0861},
    {"ne", "NP", "", 0x0461},
    {"nl", "", "", 0x0413},
    {"nl", "BE", "", 0x0813},
    {"nl", "NL", "", 0x0413},
    {"nn", "NO", "", 0x0814},
    // The old name of Bokmål, with Nynorsk as its modifier.
    {"no", "NO", "", 0x0414},
    {"no", "NO", "nynorsk", 0x0814},
    {"nso", "ZA", "", 0x046C},
    {"oc", "FR", "", 0x0482},
    {"om", "ET", "", 0x0472},
    {"or", "IN", "", 0x0448},
    {"pa", "", "", 0x0446},
    {"pa", "IN", "", 0x0446},
    {"pa", "PK", "", 0x0846},
    {"pl", "PL", "", 0x0415},
    {"prs", "AF", "", 0x048C},
    {"ps", "AF", "", 0x0463},
    {"pt", "", "", 0x0416},
    {"pt", "BR", "", 0x0416},
    {"pt", "PT", "", 0x0816},
    {"quc", "GT", "", 0x0486},
    {"quz", "", "", 0x046B},
    {"quz", "BO", "", 0x046B},
    {"quz", "EC", "", 0x086B},
    {"quz", "PE", "", 0x0C6B},
    {"rm", "CH", "", 0x0417},
    {"ro", "", "", 0x0418},
    {"ro", "MD", "", 0x0818},
    {"ro", "RO", "", 0x0418},
    {"ru", "", "", 0x0419},
    {"ru", "MD", "", 0x0819},
    {"ru", "RU", "", 0x0419},
    {"rw", "RW", "", 0x0487},
    {"sa", "IN", "", 0x044F},
    {"sah", "RU", "", 0x0485},
    // Sindhi in Devanagari (0x0459) is reserved, so every Sindhi locale takes
    // the Arabic-script one.
    {"sd", "PK", "", 0x0859},
    {"se", "", "", 0x043B},
    {"se", "FI", "", 0x0C3B},
    {"se", "NO", "", 0x043B},
    {"se", "SE", "", 0x083B},
    {"si", "LK", "", 0x045B},
    {"sk", "SK", "", 0x041B},
    {"sl", "SI", "", 0x0424},
    {"sma", "", "", 0x183B},
    {"sma", "NO", "", 0x183B},
    {"sma", "SE", "", 0x1C3B},
    {"smj", "", "", 0x103B},
    {"smj", "NO", "", 0x103B},
    {"smj", "SE", "", 0x143B},
    {"smn", "FI", "", 0x243B},
    {"sms", "FI", "", 0x203B},
    {"so", "SO", "", 0x0477},
    {"sq", "AL", "", 0x041C},
    // The neutral "sr" is Latin, while glibc writes sr_RS (and the old
    // sr_CS) in Cyrillic unless @latin, and sr_ME in Latin unless @cyrillic.
    // Serbian in Bosnia follows sr_RS.
    {"sr", "", "", 0x241A},
    {"sr", "", "cyrillic", 0x281A},
    {"sr", "", "latin", 0x241A},
    {"sr", "BA", "", 0x1C1A},
    {"sr", "BA", "latin", 0x181A},
    {"sr", "CS", "", 0x0C1A},
    {"sr", "CS", "latin", 0x081A},
    {"sr", "ME", "", 0x2C1A},
    {"sr", "ME", "cyrillic", 0x301A},
    {"sr", "RS", "", 0x281A},
    {"sr", "RS", "latin", 0x241A},
    {"st", "ZA", "", 0x0430},
    {"sv", "", "", 0x041D},
    {"sv", "FI", "", 0x081D},
    {"sv", "SE", "", 0x041D},
    {"sw", "KE", "", 0x0441},
    {"syr", "SY", "", 0x045A},
    {"ta", "", "", 0x0449},
    {"ta", "IN", "", 0x0449},
    {"ta", "LK", "", 0x0849},
    {"te", "IN", "", 0x044A},
    {"tg", "TJ", "", 0x0428},
    {"th", "TH", "", 0x041E},
    {"ti", "", "", 0x0473},
    {"ti", "ER", "", 0x0873},
    {"ti", "ET", "", 0x0473},
    {"tk", "TM", "", 0x0442},
    {"tn", "", "", 0x0432},
    {"tn", "BW", "", 0x0832},
    {"tn", "ZA", "", 0x0432},
    {"tr", "TR", "", 0x041F},
    {"ts", "ZA", "", 0x0431},
    {"tt", "RU", "", 0x0444},
    {"ug", "CN", "", 0x0480},
    {"uk", "UA", "", 0x0422},
    {"ur", "", "", 0x0420},
    {"ur", "IN", "", 0x0820},
    {"ur", "PK", "", 0x0420},
    {"uz", "UZ", "", 0x0443},
    {"uz", "UZ", "cyrillic", 0x0843},
    {"ve", "ZA", "", 0x0433},
    {"vi", "VN", "", 0x042A},
    {"wo", "SN", "", 0x0488},
    {"xh", "ZA", "", 0x0434},
    // Published for the world (yi-001) only.
    {"yi", "", "", 0x043D},
    {"yo", "NG", "", 0x046A},
    {"zh", "", "", 0x0804},
    {"zh", "CN", "", 0x0804},
    {"zh", "HK", "", 0x0C04},
    {"zh", "MO", "", 0x1404},
    {"zh", "SG", "", 0x1004},
    {"zh", "TW", "", 0x0404},
    {"zu", "ZA", "", 0x0435},
};

// Old and alternative codes that name a language of the table.
constexpr std::pair<std::string_view, std::string_view> kLanguageAliases[] = {
    {"in", "id"},    // Indonesian before 1989
    {"iw", "he"},    // Hebrew before 1989
    {"ji", "yi"},    // Yiddish before 1989
    {"qu", "quz"},   // the identifiers are published under Cusco Quechua
    {"qut", "quc"},  // K'iche's former code
};

// Maps a territory to its GEOID. The numbers follow no order, so the table can be searched by
// territory only.
struct GeoRow {
  std::string_view territory;
  std::int32_t geoId;
};

// Compares the territory alone, so a key with geoId 0 finds its row.
constexpr bool operator<(const GeoRow& a, const GeoRow& b) { return a.territory < b.territory; }

// Nations only: regions ("World", "Caribbean") and places without an alpha-2
// code are left out. AN and CS are withdrawn codes the table still lists.
constexpr GeoRow kGeoIds[] = {
    {"AD", 8},         {"AE", 224},       {"AF", 3},         {"AG", 2},         {"AI", 300},
    {"AL", 6},         {"AM", 7},         {"AN", 333},       {"AO", 9},         {"AQ", 301},
    {"AR", 11},        {"AS", 10},        {"AT", 14},        {"AU", 12},        {"AW", 302},
    {"AX", 10028789},  {"AZ", 5},         {"BA", 25},        {"BB", 18},        {"BD", 23},
    {"BE", 21},        {"BF", 245},       {"BG", 35},        {"BH", 17},        {"BI", 38},
    {"BJ", 28},        {"BL", 161832015}, {"BM", 20},        {"BN", 37},        {"BO", 26},
    {"BQ", 161832258}, {"BR", 32},        {"BS", 22},        {"BT", 34},        {"BV", 306},
    {"BW", 19},        {"BY", 29},        {"BZ", 24},        {"CA", 39},        {"CC", 311},
    {"CD", 44},        {"CF", 55},        {"CG", 43},        {"CH", 223},       {"CI", 119},
    {"CK", 312},       {"CL", 46},        {"CM", 49},        {"CN", 45},        {"CO", 51},
    {"CR", 54},        {"CS", 269},       {"CU", 56},        {"CV", 57},        {"CW", 273},
    {"CX", 309},       {"CY", 59},        {"CZ", 75},        {"DE", 94},        {"DJ", 62},
    {"DK", 61},        {"DM", 63},        {"DO", 65},        {"DZ", 4},         {"EC", 66},
    {"EE", 70},        {"EG", 67},        {"ER", 71},        {"ES", 217},       {"ET", 73},
    {"FI", 77},        {"FJ", 78},        {"FK", 315},       {"FM", 80},        {"FO", 81},
    {"FR", 84},        {"GA", 87},        {"GB", 242},       {"GD", 91},        {"GE", 88},
    {"GF", 317},       {"GG", 324},       {"GH", 89},        {"GI", 90},        {"GL", 93},
    {"GM", 86},        {"GN", 100},       {"GP", 321},       {"GQ", 69},        {"GR", 98},
    {"GS", 342},       {"GT", 99},        {"GU", 322},       {"GW", 196},       {"GY", 101},
    {"HK", 104},       {"HM", 325},       {"HN", 106},       {"HR", 108},       {"HT", 103},
    {"HU", 109},       {"ID", 111},       {"IE", 68},        {"IL", 117},       {"IM", 15126},
    {"IN", 113},       {"IO", 114},       {"IQ", 121},       {"IR", 116},       {"IS", 110},
    {"IT", 118},       {"JE", 328},       {"JM", 124},       {"JO", 126},       {"JP", 122},
    {"KE", 129},       {"KG", 130},       {"KH", 40},        {"KI", 133},       {"KM", 50},
    {"KN", 207},       {"KP", 131},       {"KR", 134},       {"KW", 136},       {"KY", 307},
    {"KZ", 137},       {"LA", 138},       {"LB", 139},       {"LC", 218},       {"LI", 145},
    {"LK", 42},        {"LR", 142},       {"LS", 146},       {"LT", 141},       {"LU", 147},
    {"LV", 140},       {"LY", 148},       {"MA", 159},       {"MC", 158},       {"MD", 152},
    {"ME", 270},       {"MF", 31706},     {"MG", 149},       {"MH", 199},       {"MK", 19618},
    {"ML", 157},       {"MM", 27},        {"MN", 154},       {"MO", 151},       {"MP", 337},
    {"MQ", 330},       {"MR", 162},       {"MS", 332},       {"MT", 163},       {"MU", 160},
    {"MV", 165},       {"MW", 156},       {"MX", 166},       {"MY", 167},       {"MZ", 168},
    {"NA", 254},       {"NC", 334},       {"NE", 173},       {"NF", 336},       {"NG", 175},
    {"NI", 182},       {"NL", 176},       {"NO", 177},       {"NP", 178},       {"NR", 180},
    {"NU", 335},       {"NZ", 183},       {"OM", 164},       {"PA", 192},       {"PE", 187},
    {"PF", 318},       {"PG", 194},       {"PH", 201},       {"PK", 190},       {"PL", 191},
    {"PM", 206},       {"PN", 339},       {"PR", 202},       {"PS", 184},       {"PT", 193},
    {"PW", 195},       {"PY", 185},       {"QA", 197},       {"RE", 198},       {"RO", 200},
    {"RS", 271},       {"RU", 203},       {"RW", 204},       {"SA", 205},       {"SB", 30},
    {"SC", 208},       {"SD", 219},       {"SE", 221},       {"SG", 215},       {"SH", 343},
    {"SI", 212},       {"SJ", 220},       {"SK", 143},       {"SL", 213},       {"SM", 214},
    {"SN", 210},       {"SO", 216},       {"SR", 181},       {"SS", 276},       {"ST", 233},
    {"SV", 72},        {"SX", 30967},     {"SY", 222},       {"SZ", 260},       {"TC", 349},
    {"TD", 41},        {"TF", 319},       {"TG", 232},       {"TH", 227},       {"TJ", 228},
    {"TK", 347},       {"TL", 7299303},   {"TM", 238},       {"TN", 234},       {"TO", 231},
    {"TR", 235},       {"TT", 225},       {"TV", 236},       {"TW", 237},       {"TZ", 239},
    {"UA", 241},       {"UG", 240},       {"UM", 161832256}, {"US", 244},       {"UY", 246},
    {"UZ", 247},       {"VA", 253},       {"VC", 248},       {"VE", 249},       {"VG", 351},
    {"VI", 252},       {"VN", 251},       {"VU", 174},       {"WF", 352},       {"WS", 259},
    {"YE", 261},       {"YT", 331},       {"ZA", 209},       {"ZM", 263},       {"ZW", 264},
};

// A (language, modifier) pair spread over several territories must say which
// one is its default, or the lookup would pick the alphabetically first.
constexpr bool EveryAmbiguousDefaultIsExplicit() {
  // The table is sorted by language, so each language's rows are adjacent
  // and only they need comparing (which keeps compile-time work small).
  constexpr std::size_t n = std::size(kLocales);
  // Each pass handles the block of rows [first, last) of one language. The loop has no step of its
  // own; first moves on at the end of the body.
  for (std::size_t first = 0; first < n;) {
    std::size_t last = first;
    while (last < n && kLocales[last].language == kLocales[first].language) ++last;
    // Compares each row with its whole language block, itself included; a row never makes itself
    // shared because its territory equals its own.
    for (std::size_t i = first; i < last; ++i) {
      // An empty-territory row is itself a default and needs no other.
      if (kLocales[i].territory.empty()) continue;
      bool shared = false;
      bool explicitDefault = false;
      for (std::size_t k = first; k < last; ++k) {
        // Defaults are counted per modifier. Serbian has "latin" rows for BA, CS and RS, so it
        // needs a default row for "latin" besides the plain one, while Bosnian "cyrillic" exists
        // for BA alone and needs none.
        if (kLocales[k].modifier != kLocales[i].modifier) continue;
        if (kLocales[k].territory.empty()) explicitDefault = true;
        else if (kLocales[k].territory != kLocales[i].territory) shared = true;
      }
      // Without the empty-territory row for "de", for example, the build would stop here;
      // FindDefault would otherwise return the Austrian row, the first in the alphabet.
      if (shared && !explicitDefault) return false;
    }
    // last is at least first + 1, since a row matches its own language, so the loop always
    // advances.
    first = last;
  }
  return true;
}

// FindRow and FindDefault use lower_bound, which gives wrong results on an unsorted table. A row
// added in the wrong place fails the build instead of making some locales unfindable.
static_assert(std::is_sorted(std::begin(kLocales), std::end(kLocales)));
// In a sorted table a neighbour that is not greater must be equal, so this rejects repeated keys.
// Only the first of two equal rows could be found.
static_assert(std::adjacent_find(std::begin(kLocales), std::end(kLocales),
                                 [](const LocaleRow& a, const LocaleRow& b) { return !(a < b); }) ==
              std::end(kLocales));
// FindDefault takes the first row with the wanted modifier and depends on this.
static_assert(EveryAmbiguousDefaultIsExplicit());
// GeoIdFromTerritory needs this order for its binary search. The check accepts equal neighbours,
// so a repeated territory would still compile and the first of its rows would be used.
static_assert(std::is_sorted(std::begin(kGeoIds), std::end(kGeoIds)));

// These three treat ASCII letters only and do not consult the C locale, so a name is read the same
// way under every locale setting. Bytes of non-ASCII characters are not letters and pass through
// the case functions unchanged.
constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// language[_TERRITORY][.codeset][@modifier], '-' accepted for '_'. The
// language is lower-cased, the territory upper-cased and the modifier
// lower-cased; the codeset is dropped, as it does not change the language.
struct LocaleParts {
  // Two or three letters once parsing has succeeded. The parts are owned strings, because changing
  // the case rules out views into the input.
  std::string language;
  std::string territory;  // empty when absent or not two letters
  // Empty when absent. Its characters are not checked, as an unknown modifier simply matches no
  // row.
  std::string modifier;
};

// Splits from left to right with i as the read position. "sr_RS.UTF-8@latin" gives "sr", "RS" and
// "latin". Nothing is returned when the language part is malformed; a malformed territory is only
// dropped, so that the language still counts.
std::optional<LocaleParts> SplitLocaleName(std::string_view name) {
  LocaleParts parts;
  std::size_t i = 0;
  while (i < name.size() && IsAlpha(name[i])) parts.language += ToLower(name[i++]);
  // Refuses an empty name and also "C" (one letter) and "POSIX" (five), which name no language.
  if (parts.language.size() < 2 || parts.language.size() > 3) return std::nullopt;
  // The language must end at a separator or at the end of the name: "en1" is refused rather than
  // read as "en".
  if (i < name.size() && name[i] != '_' && name[i] != '-' && name[i] != '.' && name[i] != '@') {
    return std::nullopt;
  }
  if (i < name.size() && (name[i] == '_' || name[i] == '-')) {
    // Steps over the separator, then the loop runs to the codeset, the modifier or the end of the
    // name.
    const std::size_t start = ++i;
    while (i < name.size() && name[i] != '.' && name[i] != '@') ++i;
    // Takes everything up to '.' or '@', further hyphens included: "zh-Hant-TW" yields "Hant-TW"
    // here.
    const std::string_view territory = name.substr(start, i - start);
    // Longer or numeric parts such as "Hant-TW" or the "419" of "es-419" leave the territory
    // empty, and the lookup then uses the language's default.
    if (territory.size() == 2 && IsAlpha(territory[0]) && IsAlpha(territory[1])) {
      parts.territory = {ToUpper(territory[0]), ToUpper(territory[1])};
    }
  }
  // Searching from i skips a codeset in between: in "de_DE.UTF-8@euro" i stands at the '.', and
  // the '@' behind it is still found.
  const std::size_t at = name.find('@', i);
  if (at != std::string_view::npos) {
    for (std::size_t j = at + 1; j < name.size() && name[j] != '.'; ++j) {
      parts.modifier += ToLower(name[j]);
    }
  }
  return parts;
}

// Exact match on all three fields, null when there is none. An empty territory or modifier matches
// only rows where that field is empty; it is no wildcard. The pointer refers to the constant table
// and stays valid after the arguments are gone.
const LocaleRow* FindRow(std::string_view language, std::string_view territory,
                         std::string_view modifier) {
  const LocaleRow key{language, territory, modifier, 0};
  const auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), key);
  // lower_bound gives the first row that is not less than the key. If the key is not less than
  // that row either, the two are equal; otherwise the row is merely the next one in order.
  return it != std::end(kLocales) && !(key < *it) ? it : nullptr;
}

// The first row of the language with this modifier: its empty-territory row
// sorts first where there is one, otherwise it is the only such row.
const LocaleRow* FindDefault(std::string_view language, std::string_view modifier) {
  // Empty strings sort before all others, so this key is at or before the first row of the
  // language, and the search lands at the start of its block.
  const LocaleRow key{language, "", "", 0};
  for (auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), key);
       it != std::end(kLocales) && it->language == language; ++it) {
    // The block may begin with rows of other modifiers: for "bs" with "cyrillic" the plain BA row
    // is passed over and the second row is returned.
    if (it->modifier == modifier) return it;
  }
  return nullptr;
}

}  // namespace

// Tries the exact combination first and gives up one part at a time. "de_BE" has no row and ends
// at the German default 0x0407; "ca_FR@valencia" keeps its modifier and gets 0x0803. The result is
// 0 when the name cannot be split or the language is not in the table.
std::uint16_t LangIdFromLocaleName(std::string_view locale) {
  const std::optional<LocaleParts> parts = SplitLocaleName(locale);
  if (!parts) return 0;
  // A view into parts, or into the constant alias table after a replacement; parts must therefore
  // live until the lookups are done.
  std::string_view language = parts->language;
  for (const auto& [alias, code] : kLanguageAliases) {
    // The loop need not stop at a match, because no replacement code is itself listed as an alias.
    // A new alias that leads to another one would make the result depend on the order of the list.
    if (language == alias) language = code;
  }
  // A modifier that selects nothing published is ignored ("@euro").
  const LocaleRow* row = nullptr;
  // Also covers a modifier without a territory: "sr@latin" matches the row with an empty territory
  // and gives 0x241A.
  if (!parts->modifier.empty()) row = FindRow(language, parts->territory, parts->modifier);
  // Territory comes before modifier when both cannot be kept. "sr_ME@latin" has no row of its own,
  // so the plain ME row gives 0x2C1A; trying the modifier's default first would move the user to
  // Serbia's 0x241A.
  if (!row && !parts->territory.empty()) row = FindRow(language, parts->territory, "");
  // Reached with a modifier when the territory is absent or has no plain row.
  if (!row && !parts->modifier.empty()) row = FindDefault(language, parts->modifier);
  // Last resort, for unlisted territories, names without one and unknown modifiers. It finds
  // nothing only if the language has no plain row at all.
  if (!row) row = FindDefault(language, "");
  return row ? row->langId : 0;
}

// Returns the territory in upper case without looking it up, so "en_DE" gives "DE" although the
// language table has no such pair. Empty for a name that cannot be split, such as "C.UTF-8", and
// for one without a two-letter territory.
std::string TerritoryOfLocaleName(std::string_view locale) {
  const std::optional<LocaleParts> parts = SplitLocaleName(locale);
  return parts ? parts->territory : std::string();
}

// Accepts either case: "de" is looked up as "DE" and gives 94. Anything but two ASCII letters, an
// empty string included, gives -1, as does a pair that is not in the table.
std::int32_t GeoIdFromTerritory(std::string_view territory) {
  if (territory.size() != 2 || !IsAlpha(territory[0]) || !IsAlpha(territory[1])) return -1;
  const char code[2] = {ToUpper(territory[0]), ToUpper(territory[1])};
  // code has no terminating zero, so the length is given explicitly. The key views this local
  // array and must not outlive the call.
  const GeoRow key{std::string_view(code, 2), 0};
  const auto it = std::lower_bound(std::begin(kGeoIds), std::end(kGeoIds), key);
  // lower_bound may stop at a neighbour: "XK" is not listed and lands on "YE", so the territory
  // has to be compared before its number is used.
  return it != std::end(kGeoIds) && it->territory == key.territory ? it->geoId : -1;
}

}  // namespace env
