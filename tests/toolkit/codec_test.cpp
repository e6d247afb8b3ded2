/*
 * Exercises the standard message and method codecs through their public encode and decode calls,
 * with no messenger involved. Values go out as bytes, come back, and are compared by identical(),
 * which also insists on equal types at each level. richValue() is the shared sample for round
 * trips, truncation and corruption, while bytes() builds messages by hand that must raise
 * CodecError. Layout and resource use are checked too: typed list elements must sit at aligned
 * offsets, and false sizes must not cost memory. The tests share no mutable state, so they can run
 * in any order.
 */
#include "toolkit/standard_message_codec.h"

#include <QDate>
#include <QStringList>
#include <QVariantHash>
#include <QtEndian>

#include <gtest/gtest.h>

#include <malloc.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace parvolan::toolkit;

namespace {

// An invalid QVariant has no type name to print, so null is spelled out for failure messages and
// traces.
const char* typeName(const QVariant& v) {
    return v.isValid() ? v.metaType().name() : "null";
}

// Qt calls int 1 equal to qlonglong 1 and compares nested containers just as loosely, so
// "came back exactly" is checked here: same type at every level, doubles bit for bit.
::testing::AssertionResult identical(const QVariant& expected, const QVariant& actual, const QString& at = "$") {
    // Types are compared before anything else, so int 1 against qlonglong 1 fails here. Everything
    // below may then convert both sides the same way.
    if (expected.metaType() != actual.metaType())
        return ::testing::AssertionFailure() << at.toStdString() << ": expected type " << typeName(expected)
                                             << ", got " << typeName(actual);
    // Returns an open failure rather than finishing it, so the container branches can append sizes
    // or a note about keys.
    const auto differs = [&] {
        return ::testing::AssertionFailure() << at.toStdString() << ": value differs ("
                                             << expected.toString().toStdString() << " / "
                                             << actual.toString().toStdString() << ")";
    };
    switch (expected.typeId()) {
    // The types already match, so both sides are invalid and there is no value left to compare.
    case QMetaType::UnknownType:
        return ::testing::AssertionSuccess();
    case QMetaType::Double:
        // Comparing with == would reject a NaN that came back intact and accept 0.0 in place of
        // -0.0. The bit patterns settle both cases.
        if (std::bit_cast<quint64>(expected.toDouble()) != std::bit_cast<quint64>(actual.toDouble()))
            return differs();
        return ::testing::AssertionSuccess();
    case QMetaType::QVariantList: {
        const auto a = expected.toList(), b = actual.toList();
        // Equal sizes are what make b[i] valid in the loop below.
        if (a.size() != b.size())
            return differs() << " sizes " << a.size() << " / " << b.size();
        // The path grows with each level of recursion, so a wrong 2.5 in the "string map" case is
        // reported at $.b.c[0].
        for (qsizetype i = 0; i < a.size(); ++i)
            if (auto r = identical(a[i], b[i], at + QStringLiteral("[%1]").arg(i)); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    case QMetaType::QVariantMap: {
        const auto a = expected.toMap(), b = actual.toMap();
        // QMap keeps its keys sorted, so this comparison does not depend on insertion order. Once
        // the key lists agree, b.value() below cannot fall back to a default value for a missing
        // key.
        if (a.keys() != b.keys())
            return differs() << " keys differ";
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            if (auto r = identical(it.value(), b.value(it.key()), at + QLatin1Char('.') + it.key()); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    default:
        break;
    }
    // The id of a custom metatype is assigned at run time and cannot be a case label, so this type
    // is tested after the switch.
    if (expected.metaType() == QMetaType::fromType<EncodableMap>()) {
        const auto a = expected.value<EncodableMap>().entries, b = actual.value<EncodableMap>().entries;
        if (a.size() != b.size())
            return differs() << " sizes " << a.size() << " / " << b.size();
        // Entries are compared by position, not looked up by key, so a map that came back
        // reordered fails. The "mixed keys keep order" case relies on this.
        for (qsizetype i = 0; i < a.size(); ++i) {
            const QString entry = at + QStringLiteral("{%1}").arg(i);
            if (auto r = identical(a[i].first, b[i].first, entry + QStringLiteral(".key")); !r)
                return r;
            if (auto r = identical(a[i].second, b[i].second, entry + QStringLiteral(".value")); !r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Reached by scalars, strings, byte arrays and typed lists. Both sides have the same metatype
    // by now, so == does no loose conversion between number types.
    return expected == actual ? ::testing::AssertionSuccess() : differs();
}

// Stores the pairs in a list, which keeps them in the order written and allows keys of any type,
// null included.
EncodableMap encodableMap(std::initializer_list<std::pair<QVariant, QVariant>> entries) {
    return EncodableMap{QList<std::pair<QVariant, QVariant>>(entries)};
}

// One message that holds every kind of value, typed lists at odd offsets included.
QVariant richValue() {
    // The blob starts with a zero byte, so its length is given explicitly; without it the array
    // would end there. The byId map has an int key and a null key, which a QVariantMap could not
    // hold, and 1 << 40 does not fit in an int.
    return QVariantMap{
        {"name", QStringLiteral("Grüße")},
        {"flags", QVariantList{true, false, QVariant()}},
        {"counts", QVariant::fromValue(QList<qint32>{1, -2, 3})},
        {"stamps", QVariant::fromValue(QList<qint64>{std::numeric_limits<qint64>::min(), 7})},
        {"levels", QVariant::fromValue(QList<double>{0.5, -1.25})},
        {"gains", QVariant::fromValue(QList<float>{1.5f, -3.0f})},
        {"blob", QByteArray("\x00\xff\x10", 3)},
        {"size", qlonglong(1) << 40},
        {"ratio", 2.75},
        {"byId", QVariant::fromValue(encodableMap({{7, QStringLiteral("seven")}, {QVariant(), 0}}))},
    };
}

// Takes ints so that values such as 0xff can be written in braces without a narrowing error. The
// cast to char keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

TEST(StandardMessageCodec, EveryValueRoundTripsWithItsType) {
    // Sizes carry seven bits per byte, so two bytes reach 16383 and 20000 needs a third.
    const QString longText(20000, QLatin1Char('x')); // a three-byte size
    // Each pass wraps the list in a new one-element list, so the 1 ends up inside 201 lists. This
    // depth must pass and the 1001 lists of the refusal test must fail, so the codec's depth limit
    // has to lie between them.
    QVariantList deep = {1};
    for (int i = 0; i < 200; ++i)
        deep = QVariantList{deep};

    const struct {
        const char* name;
        QVariant value;
    } cases[] = {
        {"null", QVariant()},
        {"true", true},
        {"false", false},
        {"int zero", 0},
        {"int min", std::numeric_limits<int>::min()},
        {"int max", std::numeric_limits<int>::max()},
        {"small 64-bit stays 64-bit", qlonglong(5)},
        {"int64 min", std::numeric_limits<qlonglong>::min()},
        {"int64 max", std::numeric_limits<qlonglong>::max()},
        {"double", 3.141592653589793},
        {"negative zero", -0.0},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"denormal", std::numeric_limits<double>::denorm_min()},
        {"empty string", QString("")},
        {"unicode string", QStringLiteral("Grüße 👋 مرحبا")},
        {"string with nul", QString(QChar(0)) + QStringLiteral("a")},
        {"long string", longText},
        {"empty bytes", QByteArray("")},
        {"binary bytes", QByteArray("\x00\x01\xff\x80", 4)},
        {"empty int32 list", QVariant::fromValue(QList<qint32>{})},
        {"int32 list", QVariant::fromValue(QList<qint32>{0, -1, std::numeric_limits<qint32>::max()})},
        {"int64 list", QVariant::fromValue(QList<qint64>{std::numeric_limits<qint64>::max(), -3})},
        {"float64 list", QVariant::fromValue(QList<double>{1.0 / 3, -0.5, 1e300})},
        {"float32 list", QVariant::fromValue(QList<float>{0.25f, -7.5f, 3.0e38f})},
        {"empty list", QVariantList{}},
        {"mixed list", QVariantList{1, qlonglong(2), "three", QVariant(), QByteArray("4")}},
        {"empty map", QVariantMap{}},
        {"string map", QVariantMap{{"a", 1}, {"b", QVariantMap{{"c", QVariantList{2.5}}}}}},
        {"number keys", QVariant::fromValue(encodableMap({{1, "one"}, {qlonglong(2), "two"}}))},
        {"mixed keys keep order", QVariant::fromValue(encodableMap({{"z", 1}, {5, 2}, {"a", 3}}))},
        {"list and null keys", QVariant::fromValue(encodableMap({{QVariantList{1, 2}, true}, {QVariant(), false}}))},
        {"everything nested", QVariantList{richValue(), QVariantMap{{"inner", richValue()}}}},
        {"deep but allowed", deep},
    };
    for (const auto& c : cases) {
        // Names the case in any failure reported inside the loop body. The checks are EXPECT, so
        // one bad case does not hide the ones after it.
        SCOPED_TRACE(c.name);
        const QByteArray message = StandardMessageCodec::encode(c.value);
        EXPECT_TRUE(identical(c.value, StandardMessageCodec::decode(message)));
    }
}

TEST(StandardMessageCodec, NormalisesTypesWithoutAWireFormOfTheirOwn) {
    // The expected value is listed separately because its type differs from the one sent. The
    // largest uint, 4294967295, is past the int maximum of 2147483647 and so must arrive as a
    // qlonglong, while 1 << 62 still fits a signed 64-bit integer.
    const struct {
        const char* name;
        QVariant sent;
        QVariant received;
    } cases[] = {
        {"nullptr is null", QVariant::fromValue(nullptr), QVariant()},
        {"string list is a list", QStringList{"a", "b"}, QVariantList{"a", "b"}},
        {"hash is a map", QVariantHash{{"k", 1}}, QVariantMap{{"k", 1}}},
        {"float is a double", 0.5f, 0.5},
        {"unsigned int widens", std::numeric_limits<uint>::max(), qlonglong(std::numeric_limits<uint>::max())},
        {"unsigned 64-bit that fits", QVariant::fromValue(quint64(1) << 62), qlonglong(1) << 62},
        {"string-keyed general map", QVariant::fromValue(encodableMap({{"a", 1}})), QVariantMap{{"a", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(identical(c.received, StandardMessageCodec::decode(StandardMessageCodec::encode(c.sent))));
    }
}

TEST(StandardMessageCodec, RefusesToEncodeWhatItCannotCarry) {
    QVariantList tooDeep;
    for (int i = 0; i < 1000; ++i)
        tooDeep = QVariantList{tooDeep};
    // The largest quint64, 18446744073709551615, is above the signed maximum of
    // 9223372036854775807. unsigned long is a metatype separate from quint64 even where both have
    // 64 bits, so it gets its own case. The date inside a list shows that one unsupported item
    // fails the whole message.
    const QVariant cases[] = {
        QDate(2024, 1, 1),
        QVariantList{1, QDate(2024, 1, 1)},
        QVariant::fromValue(std::numeric_limits<quint64>::max()),
        QVariant::fromValue(static_cast<unsigned long>(std::numeric_limits<unsigned long>::max())),
        tooDeep,
    };
    for (const QVariant& value : cases) {
        SCOPED_TRACE(typeName(value));
        EXPECT_THROW(StandardMessageCodec::encode(value), CodecError);
    }
}

// A reader may view typed lists in place, so their elements start at a multiple of the
// element size counted from the start of the message, whatever comes before them.
TEST(StandardMessageCodec, TypedListElementsAreAlignedInTheMessage) {
    const auto check = [](const QVariant& list, const QByteArray& firstElement, int alignment) {
        // Each extra letter moves the list one byte further, since these lengths all fit in a
        // one-byte size. Nine leads therefore cover every remainder modulo 8.
        for (int lead = 0; lead < 9; ++lead) {
            SCOPED_TRACE(lead);
            const QVariant value = QVariantList{QString(lead, QLatin1Char('p')), list};
            // The envelope puts a kind byte ahead of the value, and alignment counts from the
            // start of the whole envelope. Encoding the value alone and prepending that byte would
            // shift each element off its boundary.
            for (const QByteArray& message : {StandardMessageCodec::encode(value),
                                              StandardMethodCodec::encodeSuccessEnvelope(value)}) {
                const qsizetype at = message.indexOf(firstElement);
                // indexOf gives -1 when the pattern is absent, and that is no offset to test. The
                // assertion ends only this call of check, so the later calls still run.
                ASSERT_GE(at, 0);
                EXPECT_EQ(at % alignment, 0) << "element at offset " << at;
            }
            const auto envelope = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(value));
            EXPECT_TRUE(identical(value, envelope.result));
        }
    };
    // Four different bytes make the pattern unmistakable among the p filler, and listing 0x44
    // first pins the little-endian order.
    check(QVariant::fromValue(QList<qint32>{0x11223344}), bytes({0x44, 0x33, 0x22, 0x11}), 4);
    check(QVariant::fromValue(QList<qint64>{0x1122334455667788}),
          bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}), 8);
    const double third = 1.0 / 3;
    char raw[8];
    // Writes little-endian bytes whatever the byte order of the host, so the pattern is what the
    // message must contain.
    qToLittleEndian(third, raw);
    check(QVariant::fromValue(QList<double>{third}), QByteArray(raw, 8), 8);
    // A float overwrites only the first four bytes of raw, hence the length of 4 below.
    qToLittleEndian(1.0f / 3, raw);
    check(QVariant::fromValue(QList<float>{1.0f / 3}), QByteArray(raw, 4), 4);
}

// Sizes and counts come before their contents, so no proper prefix of these messages is complete.
// Each length from 0 up to one byte short is tried, which also cuts inside sizes, padding and
// elements.
TEST(StandardMessageCodec, EveryTruncationIsAnError) {
    const QByteArray messages[] = {
        StandardMessageCodec::encode(richValue()),
        StandardMethodCodec::encodeSuccessEnvelope(richValue()),
        StandardMethodCodec::encodeErrorEnvelope({"E", "m", richValue()}),
    };
    const QByteArray value = messages[0];
    for (qsizetype n = 0; n < value.size(); ++n)
        EXPECT_THROW(StandardMessageCodec::decode(value.left(n)), CodecError) << "cut at " << n;
    for (const QByteArray& envelope : {messages[1], messages[2]})
        for (qsizetype n = 0; n < envelope.size(); ++n)
            EXPECT_THROW(StandardMethodCodec::decodeEnvelope(envelope.left(n)), CodecError) << "cut at " << n;
    const QByteArray call = StandardMethodCodec::encodeMethodCall({"m", richValue()});
    for (qsizetype n = 0; n < call.size(); ++n)
        EXPECT_THROW(StandardMethodCodec::decodeMethodCall(call.left(n)), CodecError) << "cut at " << n;
}

TEST(StandardMessageCodec, MalformedMessagesAreErrors) {
    // 100000 lists of one item each, two bytes per level, closed by a null. Apart from its depth
    // the message is well formed, so only a depth limit can refuse it; unbounded recursion would
    // exhaust the stack.
    QByteArray nested;
    for (int i = 0; i < 100000; ++i)
        nested.append("\x0c\x01", 2);
    nested.append('\0');

    // Each message is a type byte, then a size where the type has one, then the contents. The huge
    // size decodes to 4294967295 with a single byte behind it, and the one past 64 bits sets 70
    // bits. The int64 list claims three elements but holds one, after six bytes of padding that
    // bring it to offset 8.
    const struct {
        const char* name;
        QByteArray message;
    } cases[] = {
        {"empty", {}},
        {"unknown type", bytes({14})},
        {"unknown high type", bytes({0xff})},
        {"trailing byte", bytes({0, 0})},
        {"trailing after list", bytes({12, 1, 0, 0})},
        {"string longer than the message", bytes({6, 5, 'a', 'b'})},
        {"bytes with a huge size", bytes({7, 0xff, 0xff, 0xff, 0xff, 0x0f, 1})},
        {"size that never ends", bytes({6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80})},
        {"size past 64 bits", bytes({6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})},
        {"list claims more items", bytes({12, 100, 0, 0})},
        {"map claims more entries", bytes({13, 50, 0, 0, 0, 0})},
        {"map key without value", bytes({13, 1, 0})},
        {"int64 list claims more", bytes({9, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
        {"float32 list short by a byte", bytes({11, 1, 0, 0, 0, 0, 0})},
        {"int32 cut", bytes({3, 1, 2})},
        {"nested far too deeply", nested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(StandardMessageCodec::decode(c.message), CodecError);
    }
}

// Damage anywhere in a message either still decodes or is a CodecError: never a crash and
// never another kind of failure.
TEST(StandardMessageCodec, CorruptedBytesNeverEscapeAsOtherFailures) {
    // The trailing string leaves data behind the map, so a damaged size can also run on into bytes
    // that belong to another value.
    const QByteArray message = StandardMessageCodec::encode(QVariantList{richValue(), "tail"});
    // Includes the type bytes of strings, lists and maps (6, 12, 13), the largest one-byte size
    // 0x7f, and 0x80, which as a size byte says that more follow.
    const int replacements[] = {0x00, 0x01, 0x06, 0x0c, 0x0d, 0x7f, 0x80, 0xff};
    for (qsizetype i = 0; i < message.size(); ++i) {
        for (int replacement : replacements) {
            // Starts from the intact message each time, so exactly one position is damaged per
            // attempt. Writing to the copy detaches it and leaves message unchanged.
            QByteArray damaged = message;
            damaged[i] = char(replacement);
            try {
                // The result is dropped because a changed byte may still form a valid message, and
                // a replacement may equal the byte it replaces.
                StandardMessageCodec::decode(damaged);
            } catch (const CodecError&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "byte " << i << " = " << replacement << ": " << e.what();
            }
        }
    }
}

// Sizes are claims of the sender. A message whose nested lists and maps each claim as many items
// as the whole message has bytes must be refused within memory about the size of the message,
// not with a reservation per level. Reservations are never touched, so the only trace they leave
// is the allocator's peak of mapped memory; a fresh process reports it for this decode alone.
TEST(StandardMessageCodecDeathTest, LyingSizesDoNotReserveMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers bring their own allocator";
#endif
    // This style starts the test binary anew for the child. A plain fork would inherit the
    // allocator's peak from the tests that ran before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process. Exit code 0 means the message was refused with CodecError, and 1
    // means it was decoded.
    const auto decodeAndReportPeak = [] {
        constexpr qsizetype filler = 4 * 1024 * 1024;
        QByteArray message;
        for (int level = 0; level < 200; ++level) {
            const bool list = level % 2 == 0;
            message.append(char(list ? 12 : 13));
            // A map entry needs at least two bytes, one for the key and one for the value, so maps
            // claim half as many. Each claim thus fits in the bytes that follow it, and comparing
            // it with the remaining length cannot refuse it.
            quint64 claim = list ? filler : filler / 2;
            // Writes the size seven bits at a time, lowest first, with the high bit set while more
            // follow. The list claim of 4194304 becomes 0x80 0x80 0x80 0x02.
            do {
                message.append(char((claim & 0x7f) | (claim > 0x7f ? 0x80 : 0)));
                claim >>= 7;
            } while (claim != 0);
        }
        message.append(QByteArray(filler, char(0x0e))); // unknown type: the innermost item fails at once
        try {
            StandardMessageCodec::decode(message);
        } catch (const CodecError&) {
            malloc_stats(); // "max mmap bytes = N" on stderr
            // _Exit is not guaranteed to flush streams, and the parent matches its pattern against
            // this output.
            std::fflush(stderr);
            std::_Exit(0);
        }
        std::_Exit(1);
    };
    // Below 100 MB: the message and a copy or two of it, not 200 reservations of 128 MB.
    EXPECT_EXIT(decodeAndReportPeak(), ::testing::ExitedWithCode(0), "max mmap bytes *= *[0-9]{1,8}[^0-9]");
}

TEST(StandardMethodCodec, CallsAndEnvelopesRoundTrip) {
    const MethodCall call = StandardMethodCodec::decodeMethodCall(
        StandardMethodCodec::encodeMethodCall({"startRecording", richValue()}));
    EXPECT_EQ(call.method, "startRecording");
    EXPECT_TRUE(identical(richValue(), call.arguments));
    // Empty arguments are an invalid QVariant and still travel as an encoded null; a name with
    // nothing after it is refused in the malformed calls below.
    EXPECT_TRUE(identical(QVariant(), StandardMethodCodec::decodeMethodCall(
                                          StandardMethodCodec::encodeMethodCall({"ping", {}})).arguments));

    // ok tells which half of the decoded envelope to read: result after a success, error after a
    // failure.
    const auto ok = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(richValue()));
    EXPECT_TRUE(ok.ok);
    EXPECT_TRUE(identical(richValue(), ok.result));

    const auto failed = StandardMethodCodec::decodeEnvelope(
        StandardMethodCodec::encodeErrorEnvelope({"PERMISSION_DENIED", "Not allowed", QVariantMap{{"retry", 3}}}));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error.code, "PERMISSION_DENIED");
    EXPECT_EQ(failed.error.message, "Not allowed");
    EXPECT_TRUE(identical(QVariantMap{{"retry", 3}}, failed.error.details));

    // No sentence stays no sentence, distinct from an empty one.
    const auto bare = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope({"E", {}, {}}));
    // Tested with isNull because Qt compares a null QString equal to an empty one, so == would
    // miss the difference.
    EXPECT_TRUE(bare.error.message.isNull());
    EXPECT_FALSE(bare.error.details.isValid());
}

TEST(StandardMethodCodec, MalformedCallsAndEnvelopesAreErrors) {
    // The first byte is the kind. {0, 0} would be a complete success carrying null, so {0} lacks
    // its value and {0, 0, 0} has one byte too many.
    const struct {
        const char* name;
        QByteArray message;
    } envelopes[] = {
        {"empty", {}},
        {"unknown kind", bytes({2, 0})},
        {"success without value", bytes({0})},
        {"success with trailing byte", bytes({0, 0, 0})},
        {"error with trailing byte", StandardMethodCodec::encodeErrorEnvelope({"E", "m", {}}) + '\0'},
    };
    for (const auto& c : envelopes) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(StandardMethodCodec::decodeEnvelope(c.message), CodecError);
    }
    // A call is two encoded values back to back, the method name and the arguments. The added zero
    // byte would be a valid null by itself, so it is refused only for being left over.
    const struct {
        const char* name;
        QByteArray message;
    } calls[] = {
        {"empty", {}},
        {"name is not a string", StandardMessageCodec::encode(5) + StandardMessageCodec::encode(QVariant())},
        {"name without arguments", StandardMessageCodec::encode("m")},
        {"trailing byte", StandardMethodCodec::encodeMethodCall({"m", 1}) + '\0'},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(StandardMethodCodec::decodeMethodCall(c.message), CodecError);
    }
}
