/*
 * Brings Devanagari text and its varied Latin spellings to common search keys, and maps everyday
 * words to English label words. A Devanagari run is first spelled in Latin, one letter at a time,
 * with silent vowels dropped. Each Latin word is then folded by replacements in a fixed order, and
 * a word still five letters or longer is cut down to its consonants. Two texts match only if both
 * went through the same rules, so keys made before a change to them may not match keys made after
 * it. The label table stands apart from this and is looked up by exact spelling.
 */
#include "app/services/content_search/ask_roman.h"

#include <QRegularExpression>

#include <utility>
#include <vector>

namespace parvolan {
namespace {

// Gives the consonant's sound without its vowel; an empty result tells spell that the code point
// is no consonant. Letters that Latin typing does not tell apart share a spelling: ट and त both
// give "t".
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

// Signs written on a consonant. No sign yields a plain "a", so a consonant whose vowel is "a" is
// known to carry the unwritten one, which endWord relies on.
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

// Vowels that stand on their own. They are spelled like the matching signs, so a vowel comes out
// the same in either form.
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

// Applies the dot below to the Latin spelling already chosen: ज "j" becomes "z" and फ "ph" becomes
// "f". A consonant with no entry, such as "kh", stays as it is.
QString withNukta(const QString& consonant) {
    static const QHash<QString, QString> forms{{QStringLiteral("k"), QStringLiteral("q")},
                                               {QStringLiteral("g"), QStringLiteral("gh")},
                                               {QStringLiteral("j"), QStringLiteral("z")},
                                               {QStringLiteral("d"), QStringLiteral("r")},
                                               {QStringLiteral("dh"), QStringLiteral("rh")},
                                               {QStringLiteral("ph"), QStringLiteral("f")}};
    return forms.value(consonant, consonant);
}

// One letter with the marks that follow it. The tail holds a nasal "n" or a final "h", kept apart
// from the vowel so that a later vowel sign cannot overwrite it. An independent vowel has an empty
// consonant.
struct Letter {
    QString consonant;
    QString vowel;
    QString tail;
    bool isConsonant = false;
};

// Drops the inherent "a" of consonants where it is not spoken, from the last letter back, each
// decision seeing the drops already made after it.
void endWord(std::vector<Letter>& letters, QString& out) {
    // A tail shows that the vowel before it is spoken, so such a letter keeps its "a".
    const auto candidate = [](const Letter& l) { return l.isConsonant && l.vowel == QLatin1String("a") && l.tail.isEmpty(); };
    for (size_t i = letters.size(); i-- > 0;) {
        Letter& letter = letters[i];
        // The first letter keeps its vowel, so न alone gives "na".
        if (!candidate(letter) || i == 0)
            continue;
        // A closing "a" is silent: घर is "gha" and "ra" here and comes out as "ghar".
        if (i == letters.size() - 1) {
            letter.vowel.clear();
            continue;
        }
        const Letter& previous = letters[i - 1];
        // Within range, because the last letter was dealt with above.
        const Letter& next = letters[i + 1];
        // Inside a word the "a" goes only if the letter before has a vowel and the next is a
        // consonant that still has its own, so no pile of consonants arises. In समझना, "jha"
        // stands before "naa" and loses its vowel; "ma" then stands before a bare "jh" and keeps
        // its own, giving "samajhnaa". Going from the front would drop the "a" of "ma" first and
        // give "samjhanaa".
        if (!previous.vowel.isEmpty() && !next.consonant.isEmpty() && !next.vowel.isEmpty())
            letter.vowel.clear();
    }
    for (const Letter& letter : letters)
        out += letter.consonant + letter.vowel + letter.tail;
    letters.clear();
}

// Spells one unbroken Devanagari run. Letters gather until a digit, a danda or the end of the run
// closes the word, since endWord has to see a whole word to judge its vowels. A mark with no
// letter before it is ignored, and a code point no branch knows adds nothing.
QString spell(const QString& run) {
    std::vector<Letter> letters;
    QString out;
    for (const char32_t c : run.toUcs4()) {
        if (const QString consonant = consonantOf(c); !consonant.isEmpty()) {
            // The "a" is provisional: a vowel sign replaces it, a virama clears it, and endWord
            // drops it where it is silent.
            letters.push_back({consonant, QStringLiteral("a"), {}, true});
        } else if (const QString sign = vowelSignOf(c); !sign.isEmpty()) {
            if (!letters.empty())
                letters.back().vowel = sign;
        } else if (const QString vowel = independentVowelOf(c); !vowel.isEmpty()) {
            letters.push_back({{}, vowel, {}, false});
        } else if (c == 0x094D) {
            // The virama strips the vowel and so joins this consonant to the next: क्या becomes
            // "k" and "yaa", giving "kyaa".
            if (!letters.empty())
                letters.back().vowel.clear();
        } else if (c == 0x093C) {
            if (!letters.empty())
                letters.back().consonant = withNukta(letters.back().consonant);
        } else if (c == 0x0902 || c == 0x0901) {
            // Both nasal marks become a plain "n" after the vowel, so चाँद and चांद both give
            // "chaand".
            if (!letters.empty())
                letters.back().tail += QLatin1Char('n');
        } else if (c == 0x0903) {
            if (!letters.empty())
                letters.back().tail += QLatin1Char('h');
        } else if (c >= 0x0966 && c <= 0x096F) {
            // The letters gathered so far must go out first, or the digit would land ahead of
            // them.
            endWord(letters, out);
            out += QChar(u'0' + static_cast<char16_t>(c - 0x0966));
        } else if (c == 0x0964 || c == 0x0965) {
            endWord(letters, out);
            // A danda ends a sentence; the blank keeps the next word apart even where the text has
            // none.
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

// Folds one word so that its common spellings meet: "khoobsurat" and "khubsoorat" both become
// "khubsurat" and then "khbsrt". The steps feed one another, so their order matters. A word with
// any character outside a to z and 0 to 9 is only lower-cased, and an empty one comes back empty,
// which is why the code further down can take the first letter without a check.
QString AskRoman::fold(const QString& input) {
    static const QRegularExpression latinWord(QStringLiteral("^[a-z0-9]+$"));
    QString word = input.toLower();
    if (!latinWord.match(word).hasMatch())
        return word;
    // These merges also bridge a dot below that was left out: फ़ is spelled "f" and फ "ph", and
    // both are "ph" from here on.
    replaceAll(word, "w", "v");
    replaceAll(word, "z", "j");
    replaceAll(word, "q", "k");
    replaceAll(word, "f", "ph");
    replaceAll(word, "x", "ks");
    // Brings English words near their Devanagari spelling: "station" becomes "stashan", स्टेशन is
    // spelled "steshan", and both end as "stshn".
    replaceAll(word, "tion", "shan");
    // One "ch" stands for every doubled way of writing it, so "baccha", "bachha" and "bachcha" all
    // become "bacha".
    static const QRegularExpression chRuns(QStringLiteral("c+h+(?:c+h+)*"));
    static const QRegularExpression hardC(QStringLiteral("c(?!h)"));
    word.replace(chRuns, QStringLiteral("ch"));
    // Must follow the merging of "ch" runs: on "baccha" it would otherwise turn the first c into k
    // and leave "bakcha".
    word.replace(hardC, QStringLiteral("k"));
    // Before doubled letters are collapsed, or "ee" would end as "e" and "oo" as "o": "phool" has
    // to become "phul", not "phol".
    replaceAll(word, "ee", "i");
    replaceAll(word, "oo", "u");
    replaceAll(word, "oa", "o");
    // Also shortens the long vowels that spell writes as "aa", "ii" and "uu". Only letters are
    // matched, so a number such as 2000 keeps its zeros.
    static const QRegularExpression doubled(QStringLiteral("([a-z])\\1+"));
    word.replace(doubled, QStringLiteral("\\1"));
    // "ay" becomes "ai" first so that the next line takes both to "e": "hay" and "hai" give "he".
    replaceAll(word, "ay", "ai");
    replaceAll(word, "ai", "e");
    replaceAll(word, "ei", "e");
    replaceAll(word, "au", "o");
    // A closing "h" after a vowel is often left out in typing: "yeh" and "ye" both give "ye".
    static const QRegularExpression finalH(QStringLiteral("([aeiou])h$"));
    static const QRegularExpression finalN(QStringLiteral("([aeiou])n$"));
    word.replace(finalH, QStringLiteral("\\1"));
    // The length is that of the word as folded so far: "makaan" is "makan" by now, five letters,
    // and becomes "maka", while "registan" keeps its n. The same rule brings "hain", by now "hen",
    // to the "he" that "hai" gives.
    if (word.size() <= 5)
        word.replace(finalN, QStringLiteral("\\1"));
    // Shorthand that no general rule reaches. The lookup sees the folded word, not the typed one,
    // and its result still goes through the length test below: "bohat" and "bht" both turn into
    // "bahut", which ends as "bht".
    static const QHash<QString, QString> exceptions{
        {QStringLiteral("bohat"), QStringLiteral("bahut")}, {QStringLiteral("bohut"), QStringLiteral("bahut")},
        {QStringLiteral("bohot"), QStringLiteral("bahut")}, {QStringLiteral("bahot"), QStringLiteral("bahut")},
        {QStringLiteral("bhot"), QStringLiteral("bahut")},  {QStringLiteral("bht"), QStringLiteral("bahut")},
        {QStringLiteral("kia"), QStringLiteral("kya")},     {QStringLiteral("hy"), QStringLiteral("he")},
        {QStringLiteral("nhi"), QStringLiteral("nahi")},    {QStringLiteral("nai"), QStringLiteral("nahi")},
        {QStringLiteral("ni"), QStringLiteral("nahi")}};
    word = exceptions.value(word, word);
    // Short words keep their vowels, because consonants alone would make too many of them equal:
    // "kal" and "kul" would both be "kl".
    if (word.size() < 5)
        return word;
    // The first letter stays even if it is a vowel: "imarat" and "imaarat" both give "imrt". After
    // it, "y" is dropped along with the vowels, while digits remain.
    QString skeleton(word.at(0));
    for (qsizetype i = 1; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (!QStringLiteral("aeiouy").contains(c))
            skeleton += c;
    }
    return skeleton;
}

// Replaces each Devanagari run where it stands and copies the text between runs unchanged, Urdu
// script included. Text without such a run comes back as it was.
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

// Gives the keys of a whole text in order, one blank between them: "मेरी किताब.pdf" and "meri
// kitab.pdf" both give "meri ktb pdph". Anything but a to z and 0 to 9 separates words after the
// spelling step, so Urdu script leaves no key here; text with no Latin or Devanagari words or
// digits gives an empty string.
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
    // Both strings of a row are split at blanks, so every spelling and label is a single word:
    // "ice cream" counts as the labels "ice" and "cream". A spelling put into two rows would keep
    // only the later row's labels, as each insert replaces the one before.
    static const std::vector<std::pair<const char*, const char*>> rows{
        {"gari gaari gadi gaadi gaddi gariyan gaariyan گاڑی گاڑیاں کار गाड़ी गाड़ियां कार", "car vehicle automobile sportscar conveyance"},
        {"saikal cycle bike motorbike سائیکل साइकिल", "bicycle bike motorcycle motorbike cycling"},
        {"riksha rickshaw chingchi رکشہ रिक्शा", "rickshaw tricycle vehicle"},
        {"rail rel train ریل ٹرین रेल ट्रेन", "train railway locomotive rail"},
        {"jahaz jahaaz جہاز जहाज़ जहाज", "airplane aircraft airliner plane ship boat"},
        {"kashti kishti nao naao کشتی ناؤ कश्ती नाव", "boat ship watercraft vessel"},
        {"sarak sadak sarrak سڑک सड़क", "road street highway"},
        {"pul پل पुल", "bridge"},
        {"samundar samandar smundar sahil سمندر ساحل समुंदर समुद्र", "sea ocean beach shore coast underwater waves water"},
        {"pani paani پانی पानी", "water liquid waterways waterfall lake river"},
        {"darya dariya nadi دریا ندی दरिया नदी", "river waterways stream lake water"},
        {"jheel jhil جھیل झील", "lake pond water waterways"},
        {"aabshar abshar jharna آبشار جھرنا झरना", "waterfall"},
        {"pahar pahaar pahad pahaad پہاڑ पहाड़", "mountain mountains hill cliff rocks canyon"},
        {"aasman asman aasmaan asmaan akash آسمان आसमान आकाश", "sky cloudy clouds sunset sunrise"},
        {"badal baadal بادل बादल", "clouds cloud cloudy sky"},
        {"suraj sooraj سورج सूरज", "sun sunset sunrise sunlight"},
        {"chand chaand چاند चाँद चांद", "moon celestial night"},
        {"tare taray sitare sitaray تارے ستارے तारे सितारे", "star stars celestial night"},
        {"raat رات रात", "night"},
        {"shaam شام शाम", "sunset evening dusk twilight"},
        {"subah subha صبح सुबह", "sunrise morning dawn"},
        {"barish baarish بارش बारिश", "rain raindrop umbrella cloudy thunderstorm storm"},
        {"barf baraf برف बर्फ़ बर्फ", "snow ice frozen winter"},
        {"darakht darkht drakht darakhat ped درخت پیڑ पेड़ दरख़्त", "tree trees plant foliage forest palm"},
        {"poda pauda paudha پودا पौधा", "plant houseplant foliage vegetation"},
        {"phool phul phoolon پھول फूल", "flower flowers bouquet petal blossom dahlia rose plant"},
        {"jangal jungle جنگل जंगल", "forest jungle trees vegetation foliage"},
        {"ghaas ghas گھاس घास", "grass lawn field"},
        {"bagh baagh bagicha bageecha باغ باغیچہ बाग़ बगीचा", "garden park plant flower grass lawn"},
        {"khet khait کھیت खेत", "field farm agriculture crop grass"},
        {"ret rait registan ریت ریگستان रेत रेगिस्तान", "sand desert dune beach"},
        {"pathar patthar پتھر पत्थर", "rock rocks stone"},
        {"aag آگ आग", "fire flame bonfire candle"},
        {"kutta kuta kutte kuttay کتا کتے कुत्ता कुत्ते", "dog canine puppy pet"},
        {"billi bili billian بلی बिल्ली", "cat feline kitten pet"},
        {"parinda parinday chirya chiriya chidiya پرندہ چڑیا परिंदा चिड़िया", "bird birds parrot pigeon"},
        {"janwar jaanwar haiwan جانور जानवर", "animal mammal pet wildlife"},
        {"ghora ghoda گھوڑا घोड़ा", "horse equine"},
        {"gaay گائے गाय", "cow cattle livestock"},
        {"bhens bhains بھینس भैंस", "buffalo cattle livestock"},
        {"bakra bakri بکرا بکری बकरा बकरी", "goat sheep livestock"},
        {"murgi murghi murgha مرغی मुर्गी", "chicken poultry rooster hen bird"},
        {"machli machhli مچھلی मछली", "fish seafood underwater"},
        {"aadmi admi banda bande insaan insan آدمی انسان आदमी इंसान", "person people adult man"},
        {"aurat aurtein khatoon larki larkee ladki عورت لڑکی औरत लड़की", "woman girl people adult person"},
        {"larka ladka لڑکا लड़का", "boy child teen people person"},
        {"bacha bachha bachcha baccha bache bachay bachi بچہ بچی बच्चा बच्ची", "child baby kid children toddler"},
        {"chehra chehre چہرہ चेहरा", "face selfie portrait person"},
        {"hajoom bheer bheed bhir jalsa ہجوم بھیڑ भीड़", "crowd people audience rally event"},
        {"haath hath ہاتھ हाथ", "hand finger gesture"},
        {"darhi daarhi داڑھی दाढ़ी", "beard"},
        {"shaadi shadi shadee barat baraat mehndi walima شادی بارات शादी बारात", "wedding ceremony bride groom celebration gown"},
        {"salgirah saalgirah سالگرہ सालगिरह", "birthday cake candle balloon celebration party"},
        {"jashan jashn dawat daawat جشن دعوت जश्न दावत", "celebration party event ceremony"},
        {"namaz namaaz نماز नमाज़", "prayer mosque religious worship"},
        {"masjid مسجد मस्जिद", "mosque dome minaret religious"},
        {"naach raqs ناچ رقص नाच", "dance dancing dancer"},
        {"khel کھیل खेल", "game games sports sport recreation"},
        {"gend گیند गेंद", "ball sports football soccer baseball cricket"},
        {"khana khaana کھانا खाना", "food meal dish cuisine plate bowl meat pizza hamburger"},
        {"roti naan روٹی نان रोटी नान", "bread flatbread baked"},
        {"chawal biryani biriyani چاول بریانی चावल बिरयानी", "rice dish food"},
        {"phal پھل फल", "fruit fruits produce banana apple orange grape"},
        {"sabzi sabziyan سبزی सब्ज़ी", "vegetable vegetables lettuce spinach produce"},
        {"chai چائے चाय", "tea cup drink coffee mug"},
        {"gosht گوشت गोश्त", "meat"},
        {"anda anday ande انڈا انڈے अंडा अंडे", "egg eggs"},
        {"doodh dudh دودھ दूध", "milk dairy drink"},
        {"mithai مٹھائی मिठाई", "dessert sweets confectionery cake candy"},
        {"kulfi qulfi قلفی कुल्फ़ी", "ice cream dessert frozen"},
        {"ghar makan makaan گھر مکان घर मकान", "house home building interior room"},
        {"imarat imaarat عمارت इमारत", "building structure skyscraper architecture tower"},
        {"shehar shahar sheher شہر शहर", "city cityscape skyscraper street urban"},
        {"gaon gaaon pind گاؤں गाँव गांव", "village rural farm field agriculture"},
        {"dukan dukaan bazar bazaar دکان بازار दुकान बाज़ार", "shop store market retail marketplace"},
        {"haspatal aspatal ہسپتال अस्पताल", "hospital health medical"},
        {"daftar دفتر दफ़्तर", "office desk workplace computer"},
        {"kapre kapray kapde کپڑے कपड़े", "clothing apparel textile shirt dress jeans jacket"},
        {"joota joote jootay juta جوتا جوتے जूता जूते", "shoe shoes footwear sneakers"},
        {"chashma ainak چشمہ عینک चश्मा", "eyeglasses glasses sunglasses"},
        {"kitab kitaab kitaben کتاب کتابیں किताब किताबें", "book books bookshelf"},
        {"kaghaz kagaz kaaghaz کاغذ काग़ज़ कागज", "document paper page printed handwriting"},
        {"raseed رسید रसीद", "receipt document invoice"},
        {"likhai likhayi لکھائی लिखाई", "handwriting text writing"},
        {"naqsha نقشہ नक़्शा", "map"},
        {"paise paisay paisa rupay rupaye پیسے روپے पैसे रुपये", "money currency cash banknote coin"},
        {"fone mobail فون موبائل फ़ोन मोबाइल", "phone smartphone mobile telephone electronics"},
        {"kursi کرسی कुर्सी", "chair seat furniture swivel"},
        {"mez maiz میز मेज़", "table desk furniture"},
        {"bistar palang charpai بستر پلنگ چارپائی बिस्तर पलंग चारपाई", "bed bedroom furniture"},
        {"darwaza darwaaza دروازہ दरवाज़ा", "door doorway gate entrance portal"},
        {"khirki khidki کھڑکی खिड़की", "window"},
        {"batti roshni بتی روشنی बत्ती रोशनी", "light lamp lighting spotlight"},
        {"pankha پنکھا पंखा", "fan"},
        {"ghari ghadi گھڑی घड़ी", "watch clock timepiece wristwatch dial"},
        {"chatri chhatri چھتری छतरी", "umbrella"},
        {"basta thaila بستہ تھیلا बस्ता थैला", "bag backpack luggage purse handbag"},
        {"khilona khilone کھلونا کھلونے खिलौना खिलौने", "toy toys doll games"},
        {"botal بوتل बोतल", "bottle"},
        {"piyala pyala پیالہ प्याला", "cup mug bowl"},
        {"chamach chammach چمچ चम्मच", "spoon utensil cutlery"},
        {"chhuri churi chaku chaaku چھری چاقو छुरी चाकू", "knife cutlery utensil"},
        {"chabi chaabi چابی चाबी", "key"},
        {"qalam kalam قلم क़लम कलम", "pen pencil writing"},
        {"zewar zevar gehne gehnay زیور گہنے ज़ेवर गहने", "jewelry gold necklace ring earring"},
        {"angoothi anguthi انگوٹھی अंगूठी", "ring jewelry"},
        {"dawai dawa دوائی دوا दवाई दवा", "medicine pill tablet drug medical"},
    };
    return rows;
}

} // namespace

// Turns the rows around into one entry for each spelling. It is built on the first call, which C++
// makes safe when several threads arrive together, and only read after that.
const QHash<QString, QStringList>& AskLabelWords::map() {
    static const QHash<QString, QStringList> lookup = [] {
        QHash<QString, QStringList> made;
        for (const auto& [spellings, labels] : labelRows()) {
            const QStringList words = QString::fromUtf8(labels).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Taken by value because the dot below is removed from it before it becomes a key.
            // Lookup does not remove that dot, so a Devanagari word must be passed without it:
            // गाड़ी is stored as गाडी.
            for (QString spelling : QString::fromUtf8(spellings).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                made.insert(spelling.remove(QChar(0x093C)), words);
        }
        return made;
    }();
    return lookup;
}

// Matches the exact spelling, with no folding or lower-casing, so Latin words must come in lower
// case. An unknown word gives an empty list.
QStringList AskLabelWords::lookup(const QString& word) {
    return map().value(word);
}

} // namespace parvolan
