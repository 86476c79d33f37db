// The data generator: see datagen.h. Weights are skewed by rank (the first
// words of each list are the most frequent), and surnames are partly made
// of syllables, so that the files hold many distinct triplets as real
// address files do.
#include "bench/datagen.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  // The seed is the whole starting state, and zero is as good as another value because Next adds
  // its constant before mixing.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Steps the state by an odd constant, so it passes through all 2^64 values before repeating,
  // then scrambles a copy of it with shifts and multiplications. The arithmetic is unsigned and
  // wraps by design. Changing a constant or a shift changes the content of generated files.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>((Next() >> 32) * n >> 32); }
  // True with probability percent / 100.
  bool Percent(std::uint32_t percent) { return Below(100) < percent; }

 private:
  // All that links one draw to the next. Helpers therefore take the generator by reference: a copy
  // would hand out the same numbers twice.
  std::uint64_t state_;
};

// A vocabulary drawn by weight. Unless weights are given, word k (from 0)
// weighs 1 / (k + flatten): a rank law, flattened at the top.
class Vocabulary {
 public:
  // `flatten` must be above zero, or the first word's weight would be a division by zero. The body
  // reads the member words_, as the parameter has been moved from by then.
  Vocabulary(std::vector<std::string_view> words, double flatten) : words_(std::move(words)) {
    std::vector<double> weights;
    // With flatten 8, word 0 weighs 1/8 and word 8 weighs 1/16, so the first is drawn twice as
    // often as the ninth.
    for (std::size_t k = 0; k < words_.size(); ++k) weights.push_back(1.0 / (double(k) + flatten));
    Accumulate(weights);
  }
  // Takes one weight per word, in the same order; the lengths are not compared here, and Pick uses
  // a position among the weights as an index into the words. Only the ratios matter, since
  // Accumulate divides by the total.
  Vocabulary(std::vector<std::string_view> words, const std::vector<double>& weights)
      : words_(std::move(words)) {
    Accumulate(weights);
  }
  // Word k owns the draws from cumulative_[k - 1] up to but not including cumulative_[k]. With
  // sums 3 and 5, a draw of 2 gives word 0 and a draw of 3 gives word 1, which is why this is
  // upper_bound and not lower_bound. The draw is below the last sum, so the search finds an entry;
  // the vocabulary must not be empty. Each pick uses up one number of the generator.
  std::string_view Pick(Random& random) const {
    const std::uint32_t x = random.Below(cumulative_.back());
    return words_[std::upper_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin()];
  }

 private:
  // Integer cumulative weights, so that a draw is exact on every machine.
  void Accumulate(const std::vector<double>& weights) {
    // The total must be known before the second pass, which turns each weight into its share.
    double total = 0;
    for (double w : weights) total += w;
    std::uint32_t sum = 0;
    // Each share is scaled to about 100 million and cut to an integer: a weight of 30 in a total
    // of 100 adds about 30,000,000. The minimum of 1 keeps the sums strictly rising, so that even
    // a tiny weight can be drawn. The final sum stays near 1e8, far below the 32-bit limit.
    for (double w : weights) cumulative_.push_back(sum += std::max<std::uint32_t>(1, std::uint32_t(w / total * 1e8)));
  }
  // Views only, so the characters must outlive the vocabulary; the lists below are string
  // literals, which last as long as the program.
  std::vector<std::string_view> words_;
  // Entry k is the sum of the integer weights of words 0 to k; the last entry is the bound for
  // Pick's draw.
  std::vector<std::uint32_t> cumulative_;
};

// Built on the first call and shared from then on, as are the other vocabularies below. A word's
// position sets its weight, so inserting or moving one shifts the odds of the others and changes
// the generated files. JAMES comes up twice as often as WILLIAM, the ninth name (1/8 against
// 1/16).
const Vocabulary& FirstNames() {
  static const Vocabulary v(
      {"JAMES", "MARY", "JOHN", "PATRICIA", "ROBERT", "JENNIFER", "MICHAEL", "LINDA", "WILLIAM", "ELIZABETH",
       "DAVID", "BARBARA", "RICHARD", "SUSAN", "JOSEPH", "JESSICA", "THOMAS", "SARAH", "CHARLES", "KAREN",
       "CHRISTOPHER", "NANCY", "DANIEL", "LISA", "MATTHEW", "BETTY", "ANTHONY", "MARGARET", "MARK", "SANDRA",
       "DONALD", "ASHLEY", "STEVEN", "KIMBERLY", "PAUL", "EMILY", "ANDREW", "DONNA", "JOSHUA", "MICHELLE",
       "KENNETH", "DOROTHY", "KEVIN", "CAROL", "BRIAN", "AMANDA", "GEORGE", "MELISSA", "EDWARD", "DEBORAH",
       "RONALD", "STEPHANIE", "TIMOTHY", "REBECCA", "JASON", "SHARON", "JEFFREY", "LAURA", "RYAN", "CYNTHIA",
       "JACOB", "KATHLEEN", "GARY", "AMY", "NICHOLAS", "SHIRLEY", "ERIC", "ANGELA", "JONATHAN", "HELEN",
       "STEPHEN", "ANNA", "LARRY", "BRENDA", "JUSTIN", "PAMELA", "SCOTT", "NICOLE", "BRANDON", "EMMA",
       "BENJAMIN", "SAMANTHA", "SAMUEL", "KATHERINE", "FRANK", "CHRISTINE", "GREGORY", "DEBRA", "RAYMOND",
       "RACHEL", "ALEXANDER", "CATHERINE", "PATRICK", "CAROLYN", "JACK", "JANET", "DENNIS", "RUTH", "JERRY",
       "MARIA", "TYLER", "HEATHER", "AARON", "DIANE", "JOSE", "VIRGINIA", "ADAM", "JULIE", "HENRY", "JOYCE",
       "NATHAN", "VICTORIA", "DOUGLAS", "OLIVIA", "ZACHARY", "KELLY", "PETER", "CHRISTINA", "KYLE", "LAUREN",
       "WALTER", "JOAN", "ETHAN", "EVELYN", "JEREMY", "JUDITH", "HAROLD", "MEGAN", "KEITH", "CHERYL", "BOB",
       "SAM", "TOM", "JANE", "BUFFY", "ELMER", "OTIS", "WANDA", "ROSCOE", "MABEL", "HORACE", "GERTRUDE"},
      8.0);
  return v;
}

// The largest flatten value of the ranked lists, hence the most even draw: SMITH is only twice as
// likely as GONZALEZ, the thirteenth (1/12 against 1/24).
const Vocabulary& Surnames() {
  static const Vocabulary v(
      {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "GARCIA", "MILLER", "DAVIS", "RODRIGUEZ", "MARTINEZ",
       "HERNANDEZ", "LOPEZ", "GONZALEZ", "WILSON", "ANDERSON", "THOMAS", "TAYLOR", "MOORE", "JACKSON", "MARTIN",
       "LEE", "PEREZ", "THOMPSON", "WHITE", "HARRIS", "SANCHEZ", "CLARK", "RAMIREZ", "LEWIS", "ROBINSON",
       "WALKER", "YOUNG", "ALLEN", "KING", "WRIGHT", "SCOTT", "TORRES", "NGUYEN", "HILL", "FLORES", "GREEN",
       "ADAMS", "NELSON", "BAKER", "HALL", "RIVERA", "CAMPBELL", "MITCHELL", "CARTER", "ROBERTS", "GOMEZ",
       "PHILLIPS", "EVANS", "TURNER", "DIAZ", "PARKER", "CRUZ", "EDWARDS", "COLLINS", "REYES", "STEWART",
       "MORRIS", "MORALES", "MURPHY", "COOK", "ROGERS", "GUTIERREZ", "ORTIZ", "MORGAN", "COOPER", "PETERSON",
       "BAILEY", "REED", "KELLY", "HOWARD", "RAMOS", "KIM", "COX", "WARD", "RICHARDSON", "WATSON", "BROOKS",
       "CHAVEZ", "WOOD", "JAMES", "BENNETT", "GRAY", "MENDOZA", "RUIZ", "HUGHES", "PRICE", "ALVAREZ",
       "CASTILLO", "SANDERS", "PATEL", "MYERS", "LONG", "ROSS", "FOSTER", "JIMENEZ", "POWELL", "JENKINS",
       "PERRY", "RUSSELL", "SULLIVAN", "BELL", "COLEMAN", "BUTLER", "HENDERSON", "BARNES", "GONZALES",
       "FISHER", "VASQUEZ", "SIMMONS", "ROMERO", "JORDAN", "PATTERSON", "ALEXANDER", "HAMILTON", "GRAHAM",
       "REYNOLDS", "GRIFFIN", "WALLACE", "MORENO", "WEST", "COLE", "HAYES", "BRYANT", "HERRERA", "GIBSON",
       "ELLIS", "TRAN", "MEDINA", "AGUILAR", "STEVENS", "MURRAY", "FORD", "CASTRO", "MARSHALL", "OWENS",
       "HARRISON", "FERNANDEZ", "MCDONALD", "WOODS", "WASHINGTON", "KENNEDY", "WELLS", "VARGAS", "HENRY",
       "DOE", "QUIGLEY", "ZIMMERMANN", "OKAFOR", "KOWALSKI", "LINDQVIST", "PEABODY"},
      12.0);
  return v;
}

// Syllables of made-up surnames: "BAR" + "ON" + "SKI" and the like.
const Vocabulary& Syllables() {
  // PackageName draws from this list as well, so a change here alters both layouts. No entry is
  // blank, which lets its callers count on some visible text.
  static const Vocabulary v(
      {"BAR", "ON", "SKI", "MAR", "TIN", "LEN", "DOR", "FIELD", "STON", "VAN", "DER", "HOL", "BERG", "MAN",
       "RO", "SEN", "KO", "LA", "WICK", "HAM", "TER", "AN", "EL", "MOR", "RIS", "BUR", "TON", "GAR", "NEY",
       "PET", "ROV", "ICH", "SCH", "MIDT", "O", "NEIL", "MAC", "KAY", "DUN", "CAN", "FITZ", "GER", "ALD",
       "QUI", "ZAR", "YAM", "ADA", "TAK", "HASHI", "WA"},
      4.0);
  return v;
}

// Company may draw from this list twice for one name, and the draws are independent, so both
// halves of an "&" name can be the same noun.
const Vocabulary& CompanyNouns() {
  static const Vocabulary v(
      {"ACME", "LEMON", "EAGLE", "PIONEER", "SUMMIT", "LIBERTY", "STAR", "GOLDEN", "PACIFIC", "ATLAS",
       "RIVER", "OAK", "PINE", "MAPLE", "CEDAR", "HARBOR", "VALLEY", "MOUNTAIN", "PRAIRIE", "CANYON",
       "BEACON", "COMPASS", "ANCHOR", "ARROW", "FALCON", "HAWK", "BEAR", "WOLF", "FOX", "BISON", "MUSTANG",
       "STALLION", "RANCH", "MILL", "FORGE", "ANVIL", "HAMMER", "KEYSTONE", "CORNERSTONE", "BRIDGE",
       "TOWER", "CASTLE", "CROWN", "SHIELD", "PHOENIX", "DRAGON", "TIGER", "LION", "ORCHARD", "MEADOW",
       "HARVEST", "SUNRISE", "SUNSET", "HORIZON", "FRONTIER", "HERITAGE", "TIPPLE", "WINGS", "COWS",
       "PELICAN", "WALRUS", "BUFFALO", "COPPER", "SILVER", "IRON", "STEEL", "GRANITE", "MARBLE", "CRYSTAL",
       "DIAMOND", "EMERALD", "SAPPHIRE", "RUBY", "PEARL", "CORAL", "ISLAND", "OCEAN", "BAY", "LAKE",
       "FOREST", "GROVE", "GARDEN", "ROSE", "LILY", "TULIP", "DAISY", "CLOVER", "THISTLE", "HEATHER",
       "WILLOW", "BIRCH", "ASPEN", "SPRUCE", "REDWOOD", "SEQUOIA", "CACTUS", "MESA", "BUTTE", "PEAK",
       "RIDGE", "HOLLOW", "SPRINGS", "WELLS", "CREEK", "BROOK", "FALLS", "RAPIDS", "DELTA", "GULF",
       "NORTHERN", "SOUTHERN", "EASTERN", "WESTERN", "CENTRAL", "MIDLAND", "COASTAL", "CAPITAL", "METRO",
       "URBAN", "RURAL", "COUNTY", "CITY", "TOWN", "VILLAGE", "UNION", "NATIONAL", "AMERICAN", "GLOBAL",
       "UNITED", "ALLIED", "FIRST", "SECOND", "PRIME", "APEX", "VERTEX", "ZENITH", "NADIR", "QUASAR",
       "PULSAR", "NEBULA", "COMET", "ROCKET", "JET", "TURBO", "DYNAMO", "MAGNET", "VECTOR", "MATRIX",
       "QUILL", "JUNIPER", "MARMOT", "OSPREY", "KESTREL", "HERON", "BADGER", "OTTER", "BEAVER", "MOOSE",
       "ELK", "CARIBOU", "LYNX", "COUGAR", "PANTHER", "JAGUAR", "CONDOR", "RAVEN", "CROW", "SPARROW",
       "ROBIN", "WREN", "FINCH", "LARK", "SWALLOW", "MAGPIE", "PUFFIN", "ALBATROSS", "PENGUIN", "SEAL",
       "WHALE", "DOLPHIN", "MARLIN", "TROUT", "SALMON", "PIKE", "PERCH", "BASS", "STURGEON", "OYSTER",
       "LOBSTER", "SHRIMP", "CRAB", "CLAM", "FEATHERS"},
      6.0);
  return v;
}

// Used by the first two patterns of Company, which together make up 55 in 100 names.
const Vocabulary& Industries() {
  static const Vocabulary v(
      {"SUPPLY", "SERVICES", "CONSTRUCTION", "TRUCKS", "FARMS", "FOODS", "MOTORS", "ELECTRIC", "PLUMBING",
       "HARDWARE", "INSURANCE", "REALTY", "BANK", "TRUST", "CAPITAL", "HOLDINGS", "LOGISTICS", "FREIGHT",
       "TRANSPORT", "AVIATION", "MARINE", "STEEL", "LUMBER", "PAPER", "PRINTING", "PUBLISHING", "MEDIA",
       "RADIO", "PHARMACY", "CLINIC", "DENTAL", "OPTICAL", "BAKERY", "DAIRY", "BREWING", "COFFEE", "TEA",
       "CANDY", "TOYS", "GAMES", "SPORTS", "OUTFITTERS", "APPAREL", "SHOES", "JEWELRY", "FLORIST",
       "NURSERY", "LANDSCAPING", "ROOFING", "PAINTING", "CLEANERS", "LAUNDRY", "TAILORS", "SALON",
       "BARBERS", "MOTEL", "INN", "DINER", "GRILL", "PIZZA", "TAVERN", "CATERING", "RANCH", "DRILLING",
       "MINING", "ENERGY", "SOLAR", "SYSTEMS", "SOFTWARE", "COMPUTERS", "NETWORKS", "LABS", "RESEARCH"},
      5.0);
  return v;
}

const Vocabulary& Adjectives() {
  static const Vocabulary v(
      {"BIG", "LITTLE", "OLD", "NEW", "GRAND", "ROYAL", "HAPPY", "LUCKY", "JOLLY", "BRIGHT", "SWIFT", "BOLD",
       "TRUE", "FAIR", "NOBLE", "RED", "BLUE", "GREEN", "BLACK", "WHITE", "SILVER", "GOLD", "WILD", "QUIET",
       "RUSTY", "SHINY", "FROSTY", "SUNNY", "MISTY", "DUSTY", "PLAIN", "FANCY", "HONEST", "FRIENDLY",
       "RELIABLE", "MODERN", "CLASSIC", "VINTAGE", "RUSTIC", "URBAN"},
      4.0);
  return v;
}

// The weights add up to 100 and can be read as percentages: INC 30, ASSOC 1.
const Vocabulary& Suffixes() {
  static const Vocabulary v({"INC", "CORP", "CO", "LTD", "LLC", "& SONS", "BROS", "GROUP", "ASSOC"},
                            std::vector<double>{30, 20, 15, 12, 10, 5, 4, 3, 1});
  return v;
}

// US states weighted by population share (per mille, rounded).
const Vocabulary& States() {
  // The 50 weights match the 50 names by position and add up to 1000, so CALIFORNIA has 118
  // chances in 1000. The longest names have 14 letters and fit the 16 columns of the field uncut.
  static const Vocabulary v(
      {"CALIFORNIA", "TEXAS", "FLORIDA", "NEW YORK", "PENNSYLVANIA", "ILLINOIS", "OHIO", "GEORGIA",
       "NORTH CAROLINA", "MICHIGAN", "NEW JERSEY", "VIRGINIA", "WASHINGTON", "ARIZONA", "MASSACHUSETTS",
       "TENNESSEE", "INDIANA", "MARYLAND", "MISSOURI", "WISCONSIN", "COLORADO", "MINNESOTA",
       "SOUTH CAROLINA", "ALABAMA", "LOUISIANA", "KENTUCKY", "OREGON", "OKLAHOMA", "CONNECTICUT", "UTAH",
       "IOWA", "NEVADA", "ARKANSAS", "MISSISSIPPI", "KANSAS", "NEW MEXICO", "NEBRASKA", "IDAHO",
       "WEST VIRGINIA", "HAWAII", "NEW HAMPSHIRE", "MAINE", "RHODE ISLAND", "MONTANA", "DELAWARE",
       "SOUTH DAKOTA", "NORTH DAKOTA", "ALASKA", "VERMONT", "WYOMING"},
      std::vector<double>{118, 88, 70, 60, 39, 38, 36, 33, 32, 30, 28, 26, 23, 22, 21, 21, 20, 19, 19, 18, 17,
                          17, 15, 15, 14, 14, 13, 12, 11, 10, 10, 9, 9, 9, 9, 6, 6, 6, 5, 4, 4, 4, 3, 3, 3,
                          3, 2, 2, 2, 2});
  return v;
}

// Of 100 surnames about 60 come from the list, 24 are two syllables and 16 are three (40 percent
// of the remaining 40). The number of draws used varies with the path taken.
std::string Surname(Random& random) {
  if (random.Percent(60)) return std::string(Surnames().Pick(random));
  std::string name(Syllables().Pick(random));
  name += Syllables().Pick(random);
  if (random.Percent(40)) name += Syllables().Pick(random);
  return name;
}

// About 15 in 100 names get a middle initial. The length is not limited here; Place cuts it, so
// CHRISTOPHER Q RICHARDSON becomes CHRISTOPHER Q RICH in the 18 columns of the demonstration's
// field.
std::string PersonName(Random& random) {
  std::string name(FirstNames().Pick(random));
  if (random.Percent(15)) {
    name += ' ';
    name += char('A' + random.Below(26));
  }
  return name + ' ' + Surname(random);
}

// A single draw from 0 to 99 selects the pattern, and the limits below are running totals: the
// five patterns get 30, 25, 15, 20 and 10 chances in 100. A draw of 54 gives noun and industry, 55
// the "&" form with a suffix. Changing one limit alters the share of the pattern after it too.
std::string Company(Random& random) {
  const std::uint32_t pattern = random.Below(100);
  auto word = [&](const Vocabulary& v) { return std::string(v.Pick(random)); };
  if (pattern < 30) return Surname(random) + ' ' + word(Industries());
  if (pattern < 55) return word(CompanyNouns()) + ' ' + word(Industries());
  if (pattern < 70) return word(CompanyNouns()) + " & " + word(CompanyNouns()) + ", " + word(Suffixes());
  if (pattern < 90) return word(Adjectives()) + ' ' + word(CompanyNouns()) + ' ' + word(Suffixes());
  return Surname(random) + " & " + Surname(random);
}

// The wide layout's words: what package names are made of, the words of
// their descriptions (function words first, so they are the most frequent),
// and their sections and priorities.
const Vocabulary& NamePrefixes() {
  // The weights add up to 100, so LIB stands in front of about a quarter of the names. A long
  // prefix such as PYTHON3- takes 8 of the field's 13 columns.
  static const Vocabulary v({"", "LIB", "PYTHON3-", "LIBGHC-", "R-CRAN-", "NODE-", "GOLANG-", "PERL-", "FONTS-"},
                            std::vector<double>{40, 25, 10, 5, 5, 5, 4, 4, 2});
  return v;
}

const Vocabulary& NameSuffixes() {
  // Weights again total 100, giving -DEV a 20 percent share before any cutting. Being last in the
  // name, the suffix is the first part to be lost when a name is too wide.
  static const Vocabulary v({"", "-DEV", "-DOC", "-DATA", "-COMMON", "-UTILS", "-DBG", "-BIN", "-PLUGINS"},
                            std::vector<double>{45, 20, 8, 6, 6, 5, 5, 3, 2});
  return v;
}

// The smallest flatten value here, so the steepest ranking: FOR is drawn twice as often as
// LIBRARY, only three places further on (1/3 against 1/6).
const Vocabulary& DescriptionWords() {
  static const Vocabulary v(
      {"FOR", "THE", "AND", "LIBRARY", "OF", "FILES", "DEVELOPMENT", "TO", "MODULE", "PYTHON", "A", "TOOLS",
       "DOCUMENTATION", "SUPPORT", "IN", "DATA", "INTERFACE", "PLUGIN", "PERL", "SHARED", "WITH", "HASKELL",
       "SERVER", "CLIENT", "FONT", "UTILITY", "COMMAND-LINE", "BINDINGS", "TOOL", "RUNTIME", "HEADERS",
       "PACKAGE", "SYSTEM", "FRAMEWORK", "FILE", "EXTENSION", "NETWORK", "XML", "PARSER", "KERNEL", "GNOME",
       "KDE", "QT", "GTK", "JAVA", "RUBY", "RUST", "GO", "JAVASCRIPT", "DEBUGGING", "SYMBOLS", "TEST", "SUITE",
       "DATABASE", "DRIVER", "AUDIO", "VIDEO", "IMAGE", "COMPRESSION", "TERMINAL", "EDITOR", "EMACS", "VIM",
       "GAME", "SIMPLE", "FAST", "LIGHTWEIGHT", "PORTABLE", "GENERIC", "HIGH-LEVEL", "LOW-LEVEL", "MODERN",
       "CROSS-PLATFORM", "SECURE", "ASYNCHRONOUS", "PARALLEL", "DISTRIBUTED", "GRAPHICAL", "INTERACTIVE",
       "STATIC", "DYNAMIC", "VIRTUAL", "REMOTE", "LOCAL", "STANDARD", "OPEN", "FREE", "EXTENSIBLE",
       "CONFIGURATION", "MANAGEMENT", "MONITORING", "LOGGING", "TESTING", "BUILD", "PACKAGING", "SCRIPTING",
       "LANGUAGE", "COMPILER", "INTERPRETER", "DEBUGGER", "PROFILER", "ANALYZER", "CONVERTER", "VIEWER",
       "BROWSER", "MANAGER", "DAEMON", "SERVICE", "PROTOCOL", "ENCRYPTION", "AUTHENTICATION", "CERTIFICATE",
       "CRYPTOGRAPHY", "MATHEMATICS", "STATISTICS", "SCIENTIFIC", "NUMERICAL", "LINEAR", "ALGEBRA",
       "GEOMETRY", "GRAPH", "TREE", "HASH", "QUEUE", "STREAM", "BUFFER", "CACHE", "INDEX", "SEARCH", "QUERY",
       "SPREADSHEET", "DOCUMENT", "PRINTING", "SCANNER", "CAMERA", "BLUETOOTH", "WIRELESS", "USB", "SERIAL",
       "PRINTER", "KEYBOARD", "MOUSE", "JOYSTICK", "TOUCHSCREEN", "FIRMWARE", "BOOTLOADER", "PARTITION",
       "FILESYSTEM", "BACKUP", "ARCHIVE", "CALENDAR", "CONTACTS", "MAIL", "CHAT", "WEATHER", "ASTRONOMY",
       "CHEMISTRY", "BIOLOGY", "GENOMICS", "MOLECULAR", "QUANTUM", "XYLOPHONE", "ZEPHYR"},
      3.0);
  return v;
}

const Vocabulary& Sections() {
  static const Vocabulary v(
      {"LIBS", "LIBDEVEL", "PYTHON", "DOC", "UTILS", "HASKELL", "PERL", "NET", "DEBUG", "FONTS", "ADMIN", "DEVEL",
       "X11", "GNOME", "KDE", "SCIENCE", "MATH", "GAMES", "SOUND", "VIDEO", "GRAPHICS", "TEXT", "EDITORS",
       "MAIL", "WEB", "DATABASE", "JAVASCRIPT", "RUBY", "RUST", "GOLANG", "KERNEL", "MISC", "SHELLS", "VCS",
       "INTERPRETERS", "OCAML", "LISP", "HAMRADIO", "ELECTRONICS", "EMBEDDED", "LOCALIZATION", "ZOPE"},
      4.0);
  return v;
}

// The weights total 100: about 80 in 100 records are OPTIONAL and one is REQUIRED.
const Vocabulary& Priorities() {
  static const Vocabulary v({"OPTIONAL", "EXTRA", "STANDARD", "IMPORTANT", "REQUIRED"},
                            std::vector<double>{80, 12, 5, 2, 1});
  return v;
}

// At least one syllable is always added, so the name has text whatever the prefix and suffix. LIB,
// BAR, ON, 2 and -DEV make LIBBARON2-DEV, exactly the 13 columns of the field; with -DATA the last
// A would be cut off by Place.
std::string PackageName(Random& random) {
  std::string name(NamePrefixes().Pick(random));
  name += Syllables().Pick(random);
  if (random.Percent(60)) name += Syllables().Pick(random);
  if (random.Percent(20)) name += char('0' + random.Below(10));
  return name + std::string(NameSuffixes().Pick(random));
}

// Words until the next would not fit in `width` columns; at least one.
std::string Description(Random& random, std::size_t width) {
  // The first word is taken without a check against `width`; the listed words are all far shorter
  // than the 60 columns WideRecord asks for.
  std::string text(DescriptionWords().Pick(random));
  for (;;) {
    const std::string_view word = DescriptionWords().Pick(random);
    // The 1 is the blank between words, and filling the width exactly is allowed: at 50 characters
    // and width 60 a word of 9 still fits, one of 10 ends the text. A word that does not fit is
    // dropped, though its draw is spent. The 8 percent chance of stopping early is drawn only when
    // the word fits, so swapping the two tests would shift the draws of everything that follows.
    if (text.size() + 1 + word.size() > width || random.Percent(8)) return text;
    text += ' ';
    text += word;
  }
}

std::string Section(Random& random) {
  std::string section;
  // Two draws in a row: 10 percent get an area in front, which splits into about 7 in 100 records
  // with CONTRIB/ and 3 with NON-FREE/.
  if (random.Percent(10)) section = random.Percent(70) ? "CONTRIB/" : "NON-FREE/";
  section += Sections().Pick(random);
  // The priority comes last and so is what Place shortens: NON-FREE/INTERPRETERS IMPORTANT has 31
  // characters for 24 columns.
  return section + ' ' + std::string(Priorities().Pick(random));
}

// Writes `text` into the record from the field's first column, cut to the
// field's width; the blanks of the record as made stay after a shorter one.
void Place(char* record, GenField field, std::string_view text) {
  // Both columns belong to the field, hence the 1: columns 7 to 24 are 18 wide.
  const std::size_t width = std::size_t(field.last - field.first + 1);
  text = text.substr(0, width);
  // Columns count from 1 and the buffer from 0, so column 7 is record[6]. No terminating zero is
  // written, which would overwrite the blank after a full field.
  std::copy(text.begin(), text.end(), record + field.first - 1);
}

// Writes `digits` digits of `value` (below 10^digits) at `at`, zeros in front.
void PlaceNumber(char* at, int digits, unsigned value) {
  // Works from the last digit to the first: 123 in 5 digits stores 3, 2, 1 and then two zeros,
  // giving 00123. Digits beyond the given count would be dropped from the front.
  for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = char('0' + value % 10);
}

// The order of these calls is the order in which the generator is consumed, so moving a line
// changes the record and those after it.
void DemoRecord(Random& random, char* record) {
  // Gives 10000 to 99999, so the first digit is not zero. The number is random, neither a running
  // count nor unique, and lies outside GenFields, so ScanMatches does not look at it.
  PlaceNumber(record, 5, 10000 + random.Below(90000));
  Place(record, GenFields[0], PersonName(random));
  Place(record, GenFields[1], Company(random));
  Place(record, GenFields[2], States().Pick(random));
}

void WideRecord(Random& random, char* record) {
  const GenField description = GenWideFields[1];
  Place(record, GenWideFields[0], PackageName(random));
  // Description is told the width so that it ends at a whole word instead of being cut inside one
  // by Place.
  Place(record, description, Description(random, std::size_t(description.last - description.first + 1)));
  Place(record, GenWideFields[2], PersonName(random));
  Place(record, GenWideFields[3], Section(random));
  // Offset 131 is column 132. The bound of ten million keeps the value within seven digits, and
  // smaller ones get zeros in front.
  PlaceNumber(record + 131, 7, random.Below(10000000));
}

}  // namespace

// The returned span points at a constant array that lasts for the whole program, so callers may
// keep it.
GenShape ShapeOf(GenLayout layout) {
  if (layout == GenLayout::Wide) return {GenWideRecLen, GenWideFields};
  return {GenRecLen, GenFields};
}

// Each record continues the draws where the previous one stopped and `records` influences none of
// them; this is what makes a shorter file the beginning of a longer one.
std::string GenerateData(std::int32_t records, std::uint64_t seed, GenLayout layout) {
  // Must come before the conversion to size_t below, which would turn a negative count into a huge
  // size. Zero is accepted and yields the end mark alone.
  if (records < 0 || records > GenMaxRecords) throw std::invalid_argument("record count out of range");
  const std::size_t recLen = std::size_t(ShapeOf(layout).recLen);
  // Allocated once and filled with blanks, which supply the gaps between fields and the padding
  // after short texts. The extra byte is for the end mark: 3 demonstration records take 3 * 72 + 1
  // = 217 bytes.
  std::string data(std::size_t(records) * recLen + 1, ' ');
  Random random(seed);
  for (std::int32_t r = 0; r < records; ++r) {
    char* record = data.data() + std::size_t(r) * recLen;
    if (layout == GenLayout::Wide) {
      WideRecord(random, record);
    } else {
      DemoRecord(random, record);
    }
    // Written at the end of the record, whatever its layout: offsets 70 and 71 for 72 bytes, 138
    // and 139 for 140.
    record[recLen - 2] = '\r';
    record[recLen - 1] = '\n';
  }
  // 26 is Ctrl-Z, stored in the extra byte behind the last record.
  data.back() = 26;
  return data;
}

// Compares upper-cased copies, leaving both the data and the wanted texts as they were. With no
// pairs given, every record counts as a match.
std::vector<std::int32_t> ScanMatches(std::string_view data, const std::vector<FieldText>& wanted, GenLayout layout) {
  std::vector<std::int32_t> found;
  const GenShape shape = ShapeOf(layout);
  const std::size_t recLen = std::size_t(shape.recLen);
  // Division drops the end mark: 217 bytes at 72 each are 3 records. A partial record at the end
  // would be ignored in the same way.
  const std::int32_t records = std::int32_t(data.size() / recLen);
  for (std::int32_t r = 0; r < records; ++r) {
    const std::string_view record = data.substr(std::size_t(r) * recLen, recLen);
    const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const FieldText& w) {
      // Fields count from 1, and the number is not checked, so the caller must keep it within the
      // layout.
      const GenField f = shape.fields[std::size_t(w.field - 1)];
      std::string field(record.substr(std::size_t(f.first - 1), std::size_t(f.last - f.first + 1)));
      std::string text = w.text;
      // Changes only a to z, by the ASCII distance of 32, so the result does not depend on the
      // locale.
      for (std::string* s : {&field, &text})
        for (char& c : *s)
          if (c >= 'a' && c <= 'z') c = char(c - 32);
      // The text may start anywhere in the field and may include its trailing blanks, but cannot
      // run on into the next field.
      return field.find(text) != std::string::npos;
    });
    // Record numbers start at 1, and the loop's order leaves them ascending without duplicates.
    if (all) found.push_back(r + 1);
  }
  return found;
}
