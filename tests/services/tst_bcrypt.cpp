// bcrypt from the system's libcrypt behind the small wrapper: published
// vectors, the variants and costs taken, the settings refused, the check's
// three answers and its constant-time comparison.

#include "services/bcrypt.h"

#include <QtTest>

#include <cstring>
#include <string>

namespace {

// Hashes through the wrapper into a zeroed buffer of the wrapper's size. Any nonzero return
// becomes the text "refused", so a refused setting shows up in a compare instead of as an empty or
// partial hash.
std::string hashOf(const char* password, const char* salt)
{
    char hash[BCRYPT_HASHSIZE] = {};
    if (bcrypt_hashpw(password, salt, hash) != 0)
        return "refused";
    return hash;
}

} // namespace

class tst_Bcrypt : public QObject
{
    Q_OBJECT

private slots:
    // Published bcrypt vectors, and the same under the variants that share
    // their computation for such passwords: "$2y$" is what the master's
    // salts carry.
    void knownHashes_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("U*U") << QByteArray("U*U") << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.")
                             << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
        QTest::newRow("U*U*") << QByteArray("U*U*") << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.")
                              << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK");
        QTest::newRow("empty password") << QByteArray("") << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.")
                                        << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy");
        QTest::newRow("2y") << QByteArray("U*U") << QByteArray("$2y$05$CCCCCCCCCCCCCCCCCCCCC.")
                            << QByteArray("$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
        QTest::newRow("2b") << QByteArray("U*U") << QByteArray("$2b$05$CCCCCCCCCCCCCCCCCCCCC.")
                            << QByteArray("$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
        // Only the 29-character setting of this salt counts, so the U*U* hash after it changes
        // nothing and the result is U*U's own hash.
        QTest::newRow("whole hash as salt")
            << QByteArray("U*U") << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK")
            << QByteArray("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
    }
    // Each row checks three answers: the hash itself, 0 from the check for the right password, and
    // 1 for the same password with an x appended.
    void knownHashes()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(hashOf(password.constData(), salt.constData())), expected);
        QCOMPARE(bcrypt_checkpw(password.constData(), expected.constData()), 0);
        QCOMPARE(bcrypt_checkpw((password + "x").constData(), expected.constData()), 1);
    }

    // The salts of the master: "$2y$06$" and 22 characters, hashed at cost 6.
    void masterSaltForm()
    {
        const std::string hash = hashOf("1234", "$2y$06$abcdefghijklmnopqrstuu");
        // The 7 characters of prefix and 22 of salt make the 29 that the hash must start with; the
        // 31 after them bring it to 60.
        QCOMPARE(hash.size(), std::size_t(60));
        QCOMPARE(hash.substr(0, 29), std::string("$2y$06$abcdefghijklmnopqrstuu"));
        // The same password and salt give the same hash again, and a one-digit change gives
        // another.
        QCOMPARE(hashOf("1234", "$2y$06$abcdefghijklmnopqrstuu"), hash);
        QVERIFY(hashOf("1235", "$2y$06$abcdefghijklmnopqrstuu") != hash);
        QCOMPARE(bcrypt_checkpw("1234", hash.c_str()), 0);
    }

    // libcrypt alone would hash under any method a setting names; only
    // bcrypt's are taken.
    void settingsRefused_data()
    {
        // The cost must be two digits from 04 to 31, and the salt exactly 22 characters of
        // bcrypt's alphabet. The one-digit row keeps the total length at 29 by adding a salt
        // character, so only the form of its cost is wrong.
        QTest::addColumn<QByteArray>("salt");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("DES") << QByteArray("ab");
        QTest::newRow("MD5") << QByteArray("$1$saltsalt$");
        QTest::newRow("SHA-512") << QByteArray("$6$saltsaltsaltsalt$");
        QTest::newRow("yescrypt") << QByteArray("$y$j9T$abcdefghijklmnopqrstuu");
        QTest::newRow("2x") << QByteArray("$2x$06$abcdefghijklmnopqrstuu");
        QTest::newRow("cost 3") << QByteArray("$2y$03$abcdefghijklmnopqrstuu");
        QTest::newRow("cost 32") << QByteArray("$2y$32$abcdefghijklmnopqrstuu");
        QTest::newRow("cost of one digit") << QByteArray("$2y$6$abcdefghijklmnopqrstuuu");
        QTest::newRow("21 characters") << QByteArray("$2y$06$abcdefghijklmnopqrstu");
        QTest::newRow("outside the alphabet") << QByteArray("$2y$06$abcdefghijklmnopqrst!u");
    }
    void settingsRefused()
    {
        QFETCH(QByteArray, salt);
        // Filled beforehand, so the test can tell that a refused setting leaves the output
        // unwritten rather than half written.
        char hash[BCRYPT_HASHSIZE] = "untouched";
        QCOMPARE(bcrypt_hashpw("1234", salt.constData(), hash), -1);
        QCOMPARE(QByteArray(hash), QByteArray("untouched"));
    }

    // -1 when nothing can be computed from the stored value.
    void checkOfNoHash_data()
    {
        // Lengths of 29, 59 and 61 frame the 60 that a bcrypt hash has. The other rows are other
        // schemes' hashes, a bad character in the last place, and a bare PIN.
        QTest::addColumn<QByteArray>("hash");
        const QByteArray good("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("salt only") << good.left(29);
        QTest::newRow("one short") << good.left(59);
        QTest::newRow("one long") << good + "W";
        QTest::newRow("DES hash") << QByteArray("abWMpd9uBwR.g");
        QTest::newRow("SHA-512 hash") << QByteArray("$6$saltsalt$") + QByteArray(86, 'a');
        QTest::newRow("not base-64") << good.left(59) + "!";
        QTest::newRow("plain text") << QByteArray("1234");
    }
    void checkOfNoHash()
    {
        QFETCH(QByteArray, hash);
        QCOMPARE(bcrypt_checkpw("U*U", hash.constData()), -1);
    }

    // A mismatch in the last character is found like one in the first.
    void checkCompareWholeHash()
    {
        QByteArray hash("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
        QCOMPARE(bcrypt_checkpw("U*U", hash.constData()), 0);
        // Index 59 is the hash's last character and index 29 the first one after the setting. The
        // last is put back before the first is changed, so each check sees a single mismatch.
        hash[59] = 'X';
        QCOMPARE(bcrypt_checkpw("U*U", hash.constData()), 1);
        hash[59] = 'W';
        hash[29] = 'F';
        QCOMPARE(bcrypt_checkpw("U*U", hash.constData()), 1);
    }

    void constantTimeEquality_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("$2y$06$abc") << QByteArray("$2y$06$abc") << true;
        QTest::newRow("first differs") << QByteArray("$2y$06$abc") << QByteArray("%2y$06$abc") << false;
        QTest::newRow("last differs") << QByteArray("$2y$06$abc") << QByteArray("$2y$06$abd") << false;
        QTest::newRow("one bit") << QByteArray("\x01") << QByteArray("\x03") << false;
        QTest::newRow("nothing to compare") << QByteArray() << QByteArray() << true;
        QTest::newRow("NUL inside counts") << QByteArray("a\0b", 3) << QByteArray("a\0c", 3) << false;
    }
    // The byte count comes from a alone, so both values in each row have the same length. Bytes
    // after a NUL are compared too, and a count of 0 compares as equal.
    void constantTimeEquality()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(Bcrypt::equal_constant_time(a.constData(), b.constData(), std::size_t(a.size())), equal);
    }

    // Costs from 4 to 31 are taken, and anything outside that range is refused with -1, as the
    // rows at both ends and the negative one show.
    void newSalts_data()
    {
        QTest::addColumn<int>("factor");
        QTest::addColumn<bool>("made");
        QTest::newRow("4") << 4 << true;
        QTest::newRow("6") << 6 << true;
        QTest::newRow("31") << 31 << true;
        QTest::newRow("3") << 3 << false;
        QTest::newRow("32") << 32 << false;
        QTest::newRow("negative") << -6 << false;
    }
    void newSalts()
    {
        QFETCH(int, factor);
        QFETCH(bool, made);
        char first[BCRYPT_HASHSIZE] = {};
        char second[BCRYPT_HASHSIZE] = {};
        QCOMPARE(bcrypt_gensalt(factor, first), made ? 0 : -1);
        if (!made)
            return;
        QCOMPARE(bcrypt_gensalt(factor, second), 0);
        // The cost is padded to two digits: 4 gives $2y$04$ and 31 gives $2y$31$.
        const QByteArray prefix = QByteArray("$2y$") + QByteArray::number(factor).rightJustified(2, '0') + "$";
        QCOMPARE(QByteArray(first).size(), 29);
        QVERIFY(QByteArray(first).startsWith(prefix));
        // Two salts made in a row must differ, so the salt part is not fixed.
        QVERIFY(std::strcmp(first, second) != 0);
        // Salts are hashed with only at low costs: bcrypt's work doubles with each step of the
        // cost, so a cost of 31 would run far too long.
        if (factor <= 6) {
            char hash[BCRYPT_HASHSIZE] = {};
            QCOMPARE(bcrypt_hashpw("0000", first, hash), 0);
            QCOMPARE(bcrypt_checkpw("0000", hash), 0);
        }
    }
};

// No application object is made; the tests call the wrapper directly.
QTEST_APPLESS_MAIN(tst_Bcrypt)
#include "tst_bcrypt.moc"
