/*
 * Tests the certificate description that is stored as a list of TLV attributes, against byte
 * arrays written by hand. Values go in through setters, out through Serialize, back in through
 * Deserialize, and are read by typed getters or by GetData. Deserialize checks that the attributes
 * fit the buffer, while the width of a value is checked only when a getter reads it. Several tests
 * therefore load odd bytes successfully and expect the error later. Where a refusal should also be
 * logged, the test installs a capturing logger before it makes the calls.
 */
#include "Common/TLV/CCertificateInfoTlv.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"
#include "support/CaptureLogger.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. If
// Serialize fails, the test is marked as failed and the caller still gets whatever bytes are
// there.
Bytes serialized(const CCertificateInfoTlv& info)
{
    Bytes bytes;
    EXPECT_EQ(0, info.Serialize(bytes));
    return bytes;
}

TEST(CCertificateInfoTlvTest, DescriptionMatchesHandWrittenBytesAndReadsBack)
{
    CCertificateInfoTlv info;
    ASSERT_EQ(0, info.SetThumbprint("ab12"));
    ASSERT_EQ(0, info.SetCertStore(2));
    ASSERT_EQ(0, info.SetCertPKCS7({0x30, 0x03, 0x02, 0x01, 0x05}));
    ASSERT_EQ(0, info.SetProviderType(24ul));
    ASSERT_EQ(0, info.SetFromSmartcard(true));
    ASSERT_EQ(0, info.SetCertFormat("pkcs7"));
    ASSERT_EQ(0, info.SetCertExchangedViaProtocol(false));
    // Each attribute is a two-byte type and a two-byte length, both high byte first, followed by
    // the value. Numbers inside a value are low byte first: store 2 is 02 00 00 00 in four bytes,
    // and provider type 24 is 18 and seven zeros in eight. The attributes stand in the order of
    // the setter calls above.
    const Bytes expected = {
        0x00, 0x01, 0x00, 0x04, 'a', 'b', '1', '2',                          // thumbprint, no NUL
        0x00, 0x02, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00,                      // store 2
        0x00, 0x03, 0x00, 0x05, 0x30, 0x03, 0x02, 0x01, 0x05,                // PKCS#7 bytes
        0x00, 0x06, 0x00, 0x08, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // provider type 24
        0x00, 0x07, 0x00, 0x01, 0x01,                                        // from smart card
        0x00, 0x0C, 0x00, 0x05, 'p', 'k', 'c', 's', '7',                     // format
        0x00, 0x0F, 0x00, 0x01, 0x00,                                        // not via protocol
    };
    EXPECT_EQ(expected, serialized(info));

    CCertificateInfoTlv read;
    ASSERT_EQ(0, read.Deserialize(expected));
    std::string thumbprint, format;
    uint32_t store = 0;
    Bytes pkcs7;
    unsigned long providerType = 0;
    // The two flags start as the opposite of what is expected, so a getter that returned 0 without
    // writing its output would be noticed.
    bool smartcard = false, viaProtocol = true;
    EXPECT_EQ(0, read.GetThumbprint(thumbprint));
    EXPECT_EQ("ab12", thumbprint);
    EXPECT_EQ(0, read.GetCertStore(store));
    EXPECT_EQ(2u, store);
    EXPECT_EQ(0, read.GetCertPKCS7(pkcs7));
    EXPECT_EQ(Bytes({0x30, 0x03, 0x02, 0x01, 0x05}), pkcs7);
    EXPECT_EQ(0, read.GetProviderType(providerType));
    EXPECT_EQ(24ul, providerType);
    EXPECT_EQ(0, read.GetFromSmartcard(smartcard));
    EXPECT_TRUE(smartcard);
    EXPECT_EQ(0, read.GetCertFormat(format));
    EXPECT_EQ("pkcs7", format);
    EXPECT_EQ(0, read.GetCertExchangedViaProtocol(viaProtocol));
    EXPECT_FALSE(viaProtocol);

    // The small description of the certificate layer's own example.
    CCertificateInfoTlv small;
    ASSERT_EQ(0, small.SetThumbprint("abc"));
    ASSERT_EQ(0, small.SetCertStore(2));
    EXPECT_EQ(Bytes({0x00, 0x01, 0x00, 0x03, 0x61, 0x62, 0x63, 0x00, 0x02, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00}),
              serialized(small));
}

// Every text field reads back what was set, through a copy and the bytes.
TEST(CCertificateInfoTlvTest, EveryTextFieldRoundTrips)
{
    using Setter = long (CCertificateInfoTlv::*)(const std::string&);
    using Getter = long (CCertificateInfoTlv::*)(std::string&) const;
    using Has = bool (CCertificateInfoTlv::*)() const;
    // One row holds the member functions of a field and a sample value, so a further text field
    // needs only another row in the table.
    struct Field {
        Setter set;
        Getter get;
        Has has;
        const char* value;
    };
    const Field fields[] = {
        {&CCertificateInfoTlv::SetThumbprint, &CCertificateInfoTlv::GetThumbprint, &CCertificateInfoTlv::HasThumbprint,
         "0A1B2C"},
        {&CCertificateInfoTlv::SetContainerName, &CCertificateInfoTlv::GetContainerName,
         &CCertificateInfoTlv::HasContainerName, "container"},
        {&CCertificateInfoTlv::SetProviderName, &CCertificateInfoTlv::GetProviderName,
         &CCertificateInfoTlv::HasProviderName, "provider"},
        {&CCertificateInfoTlv::SetReaderName, &CCertificateInfoTlv::GetReaderName, &CCertificateInfoTlv::HasReaderName,
         "reader 0"},
        {&CCertificateInfoTlv::SetCertStoreMultiCertAuth, &CCertificateInfoTlv::GetCertStoreMultiCertAuth,
         &CCertificateInfoTlv::HasCertStoreMultiCertAuth, "1M"},
        {&CCertificateInfoTlv::SetCertBase64, &CCertificateInfoTlv::GetCertBase64, &CCertificateInfoTlv::HasCertBase64,
         "MIIB+w=="},
        {&CCertificateInfoTlv::SetCertFormat, &CCertificateInfoTlv::GetCertFormat, &CCertificateInfoTlv::HasCertFormat,
         "pkcs7"},
        {&CCertificateInfoTlv::SetCertAuthSignatureBase64, &CCertificateInfoTlv::GetCertAuthSignatureBase64,
         &CCertificateInfoTlv::HasCertAuthSignatureBase64, "c2ln"},
        {&CCertificateInfoTlv::SetCertAuthSignatureHashAlg, &CCertificateInfoTlv::GetCertAuthSignatureHashAlg,
         &CCertificateInfoTlv::HasCertAuthSignatureHashAlg, "sha256"},
        {&CCertificateInfoTlv::SetKSPName, &CCertificateInfoTlv::GetKSPName, &CCertificateInfoTlv::HasKSPName, "ksp"},
    };
    CCertificateInfoTlv source;
    for (const Field& f : fields) {
        // Checked right before each set, while the earlier fields are already present. If two rows
        // shared an attribute type, the later one would be found here before it was set.
        EXPECT_FALSE((source.*f.has)());
        ASSERT_EQ(0, (source.*f.set)(f.value));
    }
    long rc = -1;
    // A constructor cannot return a status, so the result of the copy comes back in rc. The
    // starting value of -1 makes sure that the 0 was written by the call.
    CCertificateInfoTlv copy(rc, source);
    ASSERT_EQ(0, rc);
    CCertificateInfoTlv fromBytes;
    ASSERT_EQ(0, fromBytes.Deserialize(serialized(copy)));
    for (const Field& f : fields) {
        SCOPED_TRACE(f.value);
        // Old text in the output shows that the getter replaces it and does not append.
        std::string out = "stale";
        EXPECT_TRUE((fromBytes.*f.has)());
        EXPECT_EQ(0, (fromBytes.*f.get)(out));
        EXPECT_EQ(f.value, out);
    }
    EXPECT_TRUE(fromBytes.IsSmartcardInfoPopulated() == false);  // no provider type
}

TEST(CCertificateInfoTlvTest, EmptyDescriptionsAndEmptyValues)
{
    // The store is shared with the logger, so the test can still read the captured lines after it
    // has handed the logger over.
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = -1;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    CCertificateInfoTlv empty;
    // The output starts with three bytes to show that Serialize clears it even when it fails with
    // no data.
    Bytes bytes = {1, 2, 3};
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, empty.Serialize(bytes));
    EXPECT_TRUE(bytes.empty());
    CCertificateInfoTlv target;
    ASSERT_EQ(0, target.SetCertStore(8));
    // Assigning from an empty description is an error and leaves the target as it was: its store
    // attribute is still there afterwards. The copy constructor reports the same status through
    // rc.
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, target.Assign(empty));
    EXPECT_TRUE(target.HasCertStore());
    long rc = 0;
    CCertificateInfoTlv copied(rc, empty);
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, rc);

    CCertificateInfoTlv blank;
    // An empty text is not the same as a missing one. The attribute exists, Has reports it, and it
    // serializes to its four header bytes with length 0.
    ASSERT_EQ(0, blank.SetThumbprint(""));
    EXPECT_TRUE(blank.HasThumbprint());
    std::string thumbprint = "x";
    EXPECT_EQ(0, blank.GetThumbprint(thumbprint));
    EXPECT_EQ("", thumbprint);
    EXPECT_EQ(Bytes({0x00, 0x01, 0x00, 0x00}), serialized(blank));

    // An empty vector changes nothing.
    EXPECT_EQ(0, target.Deserialize(Bytes()));
    EXPECT_TRUE(target.HasCertStore());

    bool sawEmpty = false;
    for (const std::string& text : store->texts()) {
        sawEmpty |= text.find("Data to serialize is empty") != std::string::npos;
    }
    EXPECT_TRUE(sawEmpty);
}

TEST(CCertificateInfoTlvTest, WrongWidthsTruncationAndOversizeAreRefused)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = -1;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    CCertificateInfoTlv info;
    // The framing of these four attributes is correct, so Deserialize accepts them. Only the
    // values have unusual widths or contents, and each getter below deals with that in its own
    // way.
    const Bytes odd = {
        0x00, 0x02, 0x00, 0x02, 0x02, 0x00,                    // store in 2 bytes
        0x00, 0x06, 0x00, 0x05, 1, 2, 3, 4, 5,                 // provider type in 5 bytes
        0x00, 0x07, 0x00, 0x01, 0x02,                          // smart-card byte 2
        0x00, 0x0F, 0x00, 0x00,                                // bool without its byte
    };
    ASSERT_EQ(0, info.Deserialize(odd));
    uint32_t storeBits = 99;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, info.GetCertStore(storeBits));
    // On a wrong width the number getters leave the output alone, so the 99 survives. The bool
    // getter further down differs: it fails as well but sets its output to false, and the text
    // getter empties its string.
    EXPECT_EQ(99u, storeBits);
    unsigned long providerType = 99;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, info.GetProviderType(providerType));
    EXPECT_EQ(99ul, providerType);
    bool smartcard = false;
    // The stored byte is 2, not 1, and still reads as true.
    EXPECT_EQ(0, info.GetFromSmartcard(smartcard));
    EXPECT_TRUE(smartcard);
    bool viaProtocol = true;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, info.GetCertExchangedViaProtocol(viaProtocol));
    EXPECT_FALSE(viaProtocol);
    std::string thumbprint = "stale";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, info.GetThumbprint(thumbprint));
    EXPECT_EQ("", thumbprint);

    CCertificateInfoTlv longStore;
    ASSERT_EQ(0, longStore.Deserialize({0x00, 0x02, 0x00, 0x05, 2, 0, 0, 0, 0}));
    // Five bytes are more than the four-byte output can take, which gives a different status from
    // the two-byte value above, where there were too few.
    EXPECT_EQ(GLOBAL_ERROR_INSUFFICIENT_BUFFER, longStore.GetCertStore(storeBits));

    // The last attribute cut short: nothing is kept.
    CCertificateInfoTlv truncated;
    ASSERT_EQ(0, truncated.SetKSPName("kept?"));
    // The second attribute announces four bytes and only one follows. The whole load is refused:
    // the first attribute, though complete, is not kept, and the name set beforehand is gone too.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, truncated.Deserialize({0x00, 0x01, 0x00, 0x01, 'a', 0x00, 0x09, 0x00, 0x04, 'r'}));
    EXPECT_EQ(0u, truncated.GetAttributeCount());

    CCertificateInfoTlv big;
    // The length field has 16 bits, so 65535 bytes is the largest value that fits. One byte more
    // is refused and adds no attribute, and the same object then accepts the largest size.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, big.SetCertPKCS7(Bytes(65536, 0x30)));
    EXPECT_EQ(0u, big.GetAttributeCount());
    EXPECT_EQ(0, big.SetCertPKCS7(Bytes(65535, 0x30)));
    bool sawTooLarge = false;
    for (const std::string& text : store->texts()) {
        sawTooLarge |= text.find("Data is too large for TLV") != std::string::npos;
    }
    EXPECT_TRUE(sawTooLarge);
}

// The reads by the kind of the output: text, wide text (32-bit characters,
// no terminator) and bytes, from bytes written by hand, and back.
TEST(CCertificateInfoTlvTest, GetDataReadsTextWideTextAndBytes)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long status = -1;
    CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    // Wide text takes four bytes per character, low byte first, so eight bytes give two
    // characters. The reader name has six bytes, which is not a multiple of four and cannot be
    // read as wide text. Type 12 occurs twice, the second time empty, for the read by index below.
    const Bytes wire = {
        0x00, 0x0C, 0x00, 0x05, 'p', 'k', 'c', 's', '7',                      // 12: text
        0x00, 0x10, 0x00, 0x08, 'k', 0x00, 0x00, 0x00, 0xE9, 0x00, 0x00, 0x00,  // 16: L"k\u00e9"
        0x00, 0x03, 0x00, 0x03, 0x30, 0x01, 0x00,                             // 3: bytes
        0x00, 0x09, 0x00, 0x06, 'r', 0x00, 0x00, 0x00, 'x', 0x00,             // 9: broken wide text
        0x00, 0x0C, 0x00, 0x00,                                               // 12 again: empty
    };
    CCertificateInfoTlv info;
    ASSERT_EQ(0, info.Deserialize(wire));
    std::string text = "stale";
    EXPECT_EQ(0, info.GetData(CCertificateInfoTlv::TLV_TYPE_CERT_FORMAT, text));
    EXPECT_EQ("pkcs7", text);
    // The last argument picks the occurrence, counted from zero; without it the first is read. The
    // second one is empty, so the call succeeds and clears the text left from the read before.
    EXPECT_EQ(0, info.GetData(CCertificateInfoTlv::TLV_TYPE_CERT_FORMAT, text, 1));
    EXPECT_EQ("", text);
    std::wstring wide = L"stale";
    EXPECT_EQ(0, info.GetData(CCertificateInfoTlv::TLV_TYPE_KSP_NAME, wide));
    EXPECT_EQ(std::wstring(L"k\u00e9"), wide);
    Bytes bytes = {0xFF};
    EXPECT_EQ(0, info.GetData(CCertificateInfoTlv::TLV_TYPE_CERT_PKCS7, bytes));
    EXPECT_EQ((Bytes{0x30, 0x01, 0x00}), bytes);

    wide = L"stale";
    // A failed GetData empties its output, here for wide text and below for text and bytes, so old
    // contents cannot be taken for a result.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, info.GetData(CCertificateInfoTlv::TLV_TYPE_READER_NAME, wide));
    EXPECT_EQ(L"", wide);
    text = "stale";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, info.GetData(CCertificateInfoTlv::TLV_TYPE_CONTAINER_NAME, text));
    EXPECT_EQ("", text);
    bytes = {0xFF};
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, info.GetData(CCertificateInfoTlv::TLV_TYPE_PROVIDER_NAME, bytes));
    EXPECT_TRUE(bytes.empty());
    bool sawInvalid = false;
    for (const std::string& line : store->texts()) {
        sawInvalid |= line.find("Invalid size") != std::string::npos;
    }
    EXPECT_TRUE(sawInvalid);

    // What the setters store reads back through GetData, byte for byte.
    CCertificateInfoTlv built;
    ASSERT_EQ(0, built.SetCertFormat("pkcs7"));
    ASSERT_EQ(0, built.SetCertPKCS7({0x30, 0x01, 0x00}));
    EXPECT_EQ((Bytes{0x00, 0x0C, 0x00, 0x05, 'p', 'k', 'c', 's', '7', 0x00, 0x03, 0x00, 0x03, 0x30, 0x01, 0x00}),
              serialized(built));
}

TEST(CCertificateInfoTlvTest, SettersAppendAndSmartcardInfoNeedsAllFourFields)
{
    CCertificateInfoTlv twice;
    ASSERT_EQ(0, twice.SetThumbprint("first"));
    // Setting a field twice adds a second attribute and does not replace the first. The getter
    // returns the first, so a later set does not change what is read; both are counted.
    ASSERT_EQ(0, twice.SetThumbprint("second"));
    EXPECT_EQ(2u, twice.GetAttributeCount());
    std::string thumbprint;
    EXPECT_EQ(0, twice.GetThumbprint(thumbprint));
    EXPECT_EQ("first", thumbprint);

    const std::function<void(CCertificateInfoTlv&)> fields[] = {
        [](CCertificateInfoTlv& i) { i.SetContainerName("c"); },
        [](CCertificateInfoTlv& i) { i.SetProviderName("p"); },
        [](CCertificateInfoTlv& i) { i.SetProviderType(1ul); },
        [](CCertificateInfoTlv& i) { i.SetReaderName("r"); },
    };
    // Each round leaves out a different one of the four fields and then adds it last. The result
    // has to turn from false to true at that point, which shows that each field is required and
    // that the order of setting does not matter.
    for (size_t missing = 0; missing < 4; ++missing) {
        CCertificateInfoTlv info;
        // The KSP name is present in each round to show that it does not stand in for a missing
        // field.
        info.SetKSPName("ksp");
        for (size_t i = 0; i < 4; ++i) {
            if (i != missing) {
                fields[i](info);
            }
        }
        EXPECT_FALSE(info.IsSmartcardInfoPopulated()) << "missing field " << missing;
        fields[missing](info);
        EXPECT_TRUE(info.IsSmartcardInfoPopulated());
    }
}

}  // namespace
