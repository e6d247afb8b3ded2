#include "app/services/content_search/ask_roman.h"

#include <QRegularExpression>

#include <utility>
#include <vector>

namespace parvolan {
namespace {

QString consonantOf(char32_t c) {
    switch (c) {
    case 0x0915: return QStringLiteral("k");
    case 0x0916: return QStringLiteral("kh");
    case 0x0917: return QStringLiteral("g");
    case 0x0918: return QStringLiteral("gh");
    case 0x0919: return QStringLiteral("n");
    case 0x091A: return QStringLiteral("ch");
    case 0x091B: return QStringLiteral("chh");
    case 0x091C: return QStringLiteral("j");
    case 0x091D: return QStringLiteral("jh");
    case 0x091E: return QStringLiteral("n");
    case 0x091F: return QStringLiteral("t");
    case 0x0920: return QStringLiteral("th");
    case 0x0921: return QStringLiteral("d");
    case 0x0922: return QStringLiteral("dh");
    case 0x0923: return QStringLiteral("n");
    case 0x0924: return QStringLiteral("t");
    case 0x0925: return QStringLiteral("th");
    case 0x0926: return QStringLiteral("d");
    case 0x0927: return QStringLiteral("dh");
    case 0x0928: return QStringLiteral("n");
    case 0x0929: return QStringLiteral("n");
    case 0x092A: return QStringLiteral("p");
    case 0x092B: return QStringLiteral("ph");
    case 0x092C: return QStringLiteral("b");
    case 0x092D: return QStringLiteral("bh");
    case 0x092E: return QStringLiteral("m");
    case 0x092F: return QStringLiteral("y");
    case 0x0930: return QStringLiteral("r");
    case 0x0931: return QStringLiteral("r");
    case 0x0932: return QStringLiteral("l");
    case 0x0933: return QStringLiteral("l");
    case 0x0935: return QStringLiteral("v");
    case 0x0936: return QStringLiteral("sh");
    case 0x0937: return QStringLiteral("sh");
    case 0x0938: return QStringLiteral("s");
    case 0x0939: return QStringLiteral("h");
    default: return {};
    }
}

QString vowelSignOf(char32_t c) {
    switch (c) {
    case 0x093E: return QStringLiteral("aa");
    case 0x093F: return QStringLiteral("i");
    case 0x0940: return QStringLiteral("ii");
    case 0x0941: return QStringLiteral("u");
    case 0x0942: return QStringLiteral("uu");
    case 0x0943: return QStringLiteral("ri");
    case 0x0945:
    case 0x0946:
    case 0x0947: return QStringLiteral("e");
    case 0x0948: return QStringLiteral("ai");
    case 0x0949:
    case 0x094A:
    case 0x094B: return QStringLiteral("o");
    case 0x094C: return QStringLiteral("au");
    default: return {};
    }
}

QString independentVowelOf(char32_t c) {
    switch (c) {
    case 0x0905: return QStringLiteral("a");
    case 0x0906: return QStringLiteral("aa");
    case 0x0907: return QStringLiteral("i");
    case 0x0908: return QStringLiteral("ii");
    case 0x0909: return QStringLiteral("u");
    case 0x090A: return QStringLiteral("uu");
    case 0x090B: return QStringLiteral("ri");
    case 0x090D:
    case 0x090E:
    case 0x090F: return QStringLiteral("e");
    case 0x0910: return QStringLiteral("ai");
    case 0x0911:
    case 0x0912:
    case 0x0913: return QStringLiteral("o");
    case 0x0914: return QStringLiteral("au");
    default: return {};
    }
}

QString withNukta(const QString& consonant) {
    static const QHash<QString, QString> forms{{QStringLiteral("k"), QStringLiteral("q")},
                                               {QStringLiteral("g"), QStringLiteral("gh")},
                                               {QStringLiteral("j"), QStringLiteral("z")},
                                               {QStringLiteral("d"), QStringLiteral("r")},
                                               {QStringLiteral("dh"), QStringLiteral("rh")},
                                               {QStringLiteral("ph"), QStringLiteral("f")}};
    return forms.value(consonant, consonant);
}

struct Letter {
    QString consonant;
    QString vowel;
    QString tail;
    bool isConsonant = false;
};

// Drops the inherent "a" of consonants where it is not spoken, from the last letter back, each
// decision seeing the drops already made after it.
void endWord(std::vector<Letter>& letters, QString& out) {
    const auto candidate = [](const Letter& l) { return l.isConsonant && l.vowel == QLatin1String("a") && l.tail.isEmpty(); };
    for (size_t i = letters.size(); i-- > 0;) {
        Letter& letter = letters[i];
        if (!candidate(letter) || i == 0)
            continue;
        if (i == letters.size() - 1) {
            letter.vowel.clear();
            continue;
        }
        const Letter& previous = letters[i - 1];
        const Letter& next = letters[i + 1];
        if (!previous.vowel.isEmpty() && !next.consonant.isEmpty() && !next.vowel.isEmpty())
            letter.vowel.clear();
    }
    for (const Letter& letter : letters)
        out += letter.consonant + letter.vowel + letter.tail;
    letters.clear();
}

QString spell(const QString& run) {
    std::vector<Letter> letters;
    QString out;
    for (const char32_t c : run.toUcs4()) {
        if (const QString consonant = consonantOf(c); !consonant.isEmpty()) {
            letters.push_back({consonant, QStringLiteral("a"), {}, true});
        } else if (const QString sign = vowelSignOf(c); !sign.isEmpty()) {
            if (!letters.empty())
                letters.back().vowel = sign;
        } else if (const QString vowel = independentVowelOf(c); !vowel.isEmpty()) {
            letters.push_back({{}, vowel, {}, false});
        } else if (c == 0x094D) {
            if (!letters.empty())
                letters.back().vowel.clear();
        } else if (c == 0x093C) {
            if (!letters.empty())
                letters.back().consonant = withNukta(letters.back().consonant);
        } else if (c == 0x0902 || c == 0x0901) {
            if (!letters.empty())
                letters.back().tail += QLatin1Char('n');
        } else if (c == 0x0903) {
            if (!letters.empty())
                letters.back().tail += QLatin1Char('h');
        } else if (c >= 0x0966 && c <= 0x096F) {
            endWord(letters, out);
            out += QChar(u'0' + static_cast<char16_t>(c - 0x0966));
        } else if (c == 0x0964 || c == 0x0965) {
            endWord(letters, out);
            out += QStringLiteral(". ");
        }
    }
    endWord(letters, out);
    return out;
}

void replaceAll(QString& word, const char* from, const char* to) {
    word.replace(QLatin1String(from), QLatin1String(to));
}

} // namespace

QString AskRoman::fold(const QString& input) {
    static const QRegularExpression latinWord(QStringLiteral("^[a-z0-9]+$"));
    QString word = input.toLower();
    if (!latinWord.match(word).hasMatch())
        return word;
    replaceAll(word, "w", "v");
    replaceAll(word, "z", "j");
    replaceAll(word, "q", "k");
    replaceAll(word, "f", "ph");
    replaceAll(word, "x", "ks");
    replaceAll(word, "tion", "shan");
    static const QRegularExpression chRuns(QStringLiteral("c+h+(?:c+h+)*"));
    static const QRegularExpression hardC(QStringLiteral("c(?!h)"));
    word.replace(chRuns, QStringLiteral("ch"));
    word.replace(hardC, QStringLiteral("k"));
    replaceAll(word, "ee", "i");
    replaceAll(word, "oo", "u");
    replaceAll(word, "oa", "o");
    static const QRegularExpression doubled(QStringLiteral("([a-z])\\1+"));
    word.replace(doubled, QStringLiteral("\\1"));
    replaceAll(word, "ay", "ai");
    replaceAll(word, "ai", "e");
    replaceAll(word, "ei", "e");
    replaceAll(word, "au", "o");
    static const QRegularExpression finalH(QStringLiteral("([aeiou])h$"));
    static const QRegularExpression finalN(QStringLiteral("([aeiou])n$"));
    word.replace(finalH, QStringLiteral("\\1"));
    if (word.size() <= 5)
        word.replace(finalN, QStringLiteral("\\1"));
    static const QHash<QString, QString> exceptions{
        {QStringLiteral("bohat"), QStringLiteral("bahut")}, {QStringLiteral("bohut"), QStringLiteral("bahut")},
        {QStringLiteral("bohot"), QStringLiteral("bahut")}, {QStringLiteral("bahot"), QStringLiteral("bahut")},
        {QStringLiteral("bhot"), QStringLiteral("bahut")},  {QStringLiteral("bht"), QStringLiteral("bahut")},
        {QStringLiteral("kia"), QStringLiteral("kya")},     {QStringLiteral("hy"), QStringLiteral("he")},
        {QStringLiteral("nhi"), QStringLiteral("nahi")},    {QStringLiteral("nai"), QStringLiteral("nahi")},
        {QStringLiteral("ni"), QStringLiteral("nahi")}};
    word = exceptions.value(word, word);
    if (word.size() < 5)
        return word;
    QString skeleton(word.at(0));
    for (qsizetype i = 1; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (!QStringLiteral("aeiouy").contains(c))
            skeleton += c;
    }
    return skeleton;
}

QString AskRoman::latin(const QString& text) {
    static const QRegularExpression hindiRun(QStringLiteral("[\\x{0900}-\\x{097F}]+"));
    QString out;
    qsizetype at = 0;
    for (auto it = hindiRun.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(at, match.capturedStart() - at);
        out += spell(match.captured(0));
        at = match.capturedEnd();
    }
    out += text.mid(at);
    return out;
}

QString AskRoman::folded(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
    QStringList keys;
    for (const QString& piece : latin(text).toLower().split(separators, Qt::SkipEmptyParts))
        keys.append(fold(piece));
    return keys.join(QLatin1Char(' '));
}

namespace {

// Each row: the spellings of one word (Latin, then Urdu script, then Devanagari), and the
// English label words the photo reader stores for what it shows.
const std::vector<std::pair<const char*, const char*>>& labelRows() {
    static const std::vector<std::pair<const char*, const char*>> rows{
        {"gari gaari gadi gaadi gaddi gariyan gaariyan گاڑی گاڑیاں کار गाड़ी गाड़ियां कार", "car vehicle automobile sportscar conveyance"},
        {"saikal cycle bike motorbike", "bicycle bike motorcycle motorbike cycling"},
        {"riksha rickshaw chingchi", "rickshaw tricycle vehicle"},
        {"rail rel train", "train railway locomotive rail"},
        {"jahaz jahaaz", "airplane aircraft airliner plane ship boat"},
        {"kashti kishti nao naao", "boat ship watercraft vessel"},
        {"sarak sadak sarrak", "road street highway"},
        {"pul پل पुल", "bridge"},
        {"samundar samandar smundar sahil", "sea ocean beach shore coast underwater waves water"},
        {"pani paani", "water liquid waterways waterfall lake river"},
        {"darya dariya nadi", "river waterways stream lake water"},
        {"jheel jhil", "lake pond water waterways"},
        {"aabshar abshar jharna", "waterfall"},
        {"pahar pahaar pahad pahaad", "mountain mountains hill cliff rocks canyon"},
        {"aasman asman aasmaan asmaan akash", "sky cloudy clouds sunset sunrise"},
        {"badal baadal", "clouds cloud cloudy sky"},
        {"suraj sooraj", "sun sunset sunrise sunlight"},
        {"chand chaand", "moon celestial night"},
        {"tare taray sitare sitaray", "star stars celestial night"},
        {"raat", "night"},
        {"shaam", "sunset evening dusk twilight"},
        {"subah subha", "sunrise morning dawn"},
        {"barish baarish", "rain raindrop umbrella cloudy thunderstorm storm"},
        {"barf baraf برف बर्फ़ बर्फ", "snow ice frozen winter"},
        {"darakht darkht drakht darakhat ped", "tree trees plant foliage forest palm"},
        {"poda pauda paudha", "plant houseplant foliage vegetation"},
        {"phool phul phoolon", "flower flowers bouquet petal blossom dahlia rose plant"},
        {"jangal jungle", "forest jungle trees vegetation foliage"},
        {"ghaas ghas", "grass lawn field"},
        {"bagh baagh bagicha bageecha", "garden park plant flower grass lawn"},
        {"khet khait", "field farm agriculture crop grass"},
        {"ret rait registan", "sand desert dune beach"},
        {"pathar patthar", "rock rocks stone"},
        {"aag", "fire flame bonfire candle"},
        {"kutta kuta kutte kuttay", "dog canine puppy pet"},
        {"billi bili billian", "cat feline kitten pet"},
        {"parinda parinday chirya chiriya chidiya", "bird birds parrot pigeon"},
        {"janwar jaanwar haiwan", "animal mammal pet wildlife"},
        {"ghora ghoda", "horse equine"},
        {"gaay", "cow cattle livestock"},
        {"bhens bhains", "buffalo cattle livestock"},
        {"bakra bakri", "goat sheep livestock"},
        {"murgi murghi murgha", "chicken poultry rooster hen bird"},
        {"machli machhli", "fish seafood underwater"},
        {"aadmi admi banda bande insaan insan", "person people adult man"},
        {"aurat aurtein khatoon larki larkee ladki", "woman girl people adult person"},
        {"larka ladka", "boy child teen people person"},
        {"bacha bachha bachcha baccha bache bachay bachi", "child baby kid children toddler"},
        {"chehra chehre", "face selfie portrait person"},
        {"hajoom bheer bheed bhir jalsa", "crowd people audience rally event"},
        {"haath hath", "hand finger gesture"},
        {"darhi daarhi", "beard"},
        {"shaadi shadi shadee barat baraat mehndi walima", "wedding ceremony bride groom celebration gown"},
        {"salgirah saalgirah", "birthday cake candle balloon celebration party"},
        {"jashan jashn dawat daawat", "celebration party event ceremony"},
        {"namaz namaaz", "prayer mosque religious worship"},
        {"masjid", "mosque dome minaret religious"},
        {"naach raqs", "dance dancing dancer"},
        {"khel", "game games sports sport recreation"},
        {"gend", "ball sports football soccer baseball cricket"},
        {"khana khaana", "food meal dish cuisine plate bowl meat pizza hamburger"},
        {"roti naan", "bread flatbread baked"},
        {"chawal biryani biriyani", "rice dish food"},
        {"phal", "fruit fruits produce banana apple orange grape"},
        {"sabzi sabziyan", "vegetable vegetables lettuce spinach produce"},
        {"chai", "tea cup drink coffee mug"},
        {"gosht", "meat"},
        {"anda anday ande", "egg eggs"},
        {"doodh dudh", "milk dairy drink"},
        {"mithai", "dessert sweets confectionery cake candy"},
        {"kulfi qulfi", "ice cream dessert frozen"},
        {"ghar makan makaan", "house home building interior room"},
        {"imarat imaarat", "building structure skyscraper architecture tower"},
        {"shehar shahar sheher", "city cityscape skyscraper street urban"},
        {"gaon gaaon pind", "village rural farm field agriculture"},
        {"dukan dukaan bazar bazaar", "shop store market retail marketplace"},
        {"haspatal aspatal", "hospital health medical"},
        {"daftar", "office desk workplace computer"},
        {"kapre kapray kapde", "clothing apparel textile shirt dress jeans jacket"},
        {"joota joote jootay juta", "shoe shoes footwear sneakers"},
        {"chashma ainak", "eyeglasses glasses sunglasses"},
        {"kitab kitaab kitaben", "book books bookshelf"},
        {"kaghaz kagaz kaaghaz کاغذ काग़ज़ कागज", "document paper page printed handwriting"},
        {"raseed", "receipt document invoice"},
        {"likhai likhayi", "handwriting text writing"},
        {"naqsha", "map"},
        {"paise paisay paisa rupay rupaye", "money currency cash banknote coin"},
        {"fone mobail", "phone smartphone mobile telephone electronics"},
        {"kursi", "chair seat furniture swivel"},
        {"mez maiz", "table desk furniture"},
        {"bistar palang charpai", "bed bedroom furniture"},
        {"darwaza darwaaza", "door doorway gate entrance portal"},
        {"khirki khidki", "window"},
        {"batti roshni", "light lamp lighting spotlight"},
        {"pankha", "fan"},
        {"ghari ghadi", "watch clock timepiece wristwatch dial"},
        {"chatri chhatri", "umbrella"},
        {"basta thaila", "bag backpack luggage purse handbag"},
        {"khilona khilone", "toy toys doll games"},
        {"botal", "bottle"},
        {"piyala pyala", "cup mug bowl"},
        {"chamach chammach", "spoon utensil cutlery"},
        {"chhuri churi chaku chaaku", "knife cutlery utensil"},
        {"chabi chaabi", "key"},
        {"qalam kalam", "pen pencil writing"},
        {"zewar zevar gehne gehnay", "jewelry gold necklace ring earring"},
        {"angoothi anguthi", "ring jewelry"},
        {"dawai dawa", "medicine pill tablet drug medical"},
    };
    return rows;
}

} // namespace

const QHash<QString, QStringList>& AskLabelWords::map() {
    static const QHash<QString, QStringList> lookup = [] {
        QHash<QString, QStringList> made;
        for (const auto& [spellings, labels] : labelRows()) {
            const QStringList words = QString::fromUtf8(labels).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (QString spelling : QString::fromUtf8(spellings).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                made.insert(spelling.remove(QChar(0x093C)), words);
        }
        return made;
    }();
    return lookup;
}

QStringList AskLabelWords::lookup(const QString& word) {
    return map().value(word);
}

} // namespace parvolan
