/*
 * Holds the interface theme as QML properties, each with one member, getter, setter and change
 * signal. Every setter passes its member and its signal to the private assign(), which stores the
 * value and emits the signal, so bindings on AppStyle update whenever a property is written,
 * whether from a page or from load() in uithemespec.cpp. Property names double as the keys load()
 * looks up through the meta-object, so renaming a Q_PROPERTY changes which theme-file key reaches
 * it. Colours are kept as strings and left to QML to interpret.
 */
#pragma once

// Every colour, size, font and logo the pages read, seen by QML as AppStyle.
// The defaults are the members' initial values; a theme file (an INI file
// with a group "Theme", keys named after the properties) replaces any of
// them. Every write emits the property's change signal, even when the value
// stays the same, so a page can re-apply a value by writing it again.

#include <QObject>
#include <QString>

// Every property is readable, writable and notifying, and its NOTIFY signal is the one its setter
// passes to assign(). fontMonoFace's signal is fontFaceMonoChanged, with the words in a different
// order from the property.
class UIThemeSpec : public QObject
{
    Q_OBJECT
    // clang-format off
    Q_PROPERTY(QString pickupPrimaryColor READ pickupPrimaryColor WRITE setPickupPrimaryColor NOTIFY pickupPrimaryColorChanged)
    Q_PROPERTY(QString pickupSecondaryColor READ pickupSecondaryColor WRITE setPickupSecondaryColor NOTIFY pickupSecondaryColorChanged)
    Q_PROPERTY(QString pickupTertiaryColor READ pickupTertiaryColor WRITE setPickupTertiaryColor NOTIFY pickupTertiaryColorChanged)
    Q_PROPERTY(QString primaryColor READ primaryColor WRITE setPrimaryColor NOTIFY primaryColorChanged)
    Q_PROPERTY(QString primaryInvColor READ primaryInvColor WRITE setPrimaryInvColor NOTIFY primaryInvColorChanged)
    Q_PROPERTY(QString secondaryColor READ secondaryColor WRITE setSecondaryColor NOTIFY secondaryColorChanged)
    Q_PROPERTY(QString tertiaryColor READ tertiaryColor WRITE setTertiaryColor NOTIFY tertiaryColorChanged)
    Q_PROPERTY(QString quaternaryColor READ quaternaryColor WRITE setQuaternaryColor NOTIFY quaternaryColorChanged)
    Q_PROPERTY(QString addParcelColor READ addParcelColor WRITE setAddParcelColor NOTIFY addParcelColorChanged)
    Q_PROPERTY(QString addParcelInvColor READ addParcelInvColor WRITE setAddParcelInvColor NOTIFY addParcelInvColorChanged)
    Q_PROPERTY(QString modifyParcelColor READ modifyParcelColor WRITE setModifyParcelColor NOTIFY modifyParcelColorChanged)
    Q_PROPERTY(QString modifyParcelInvColor READ modifyParcelInvColor WRITE setModifyParcelInvColor NOTIFY modifyParcelInvColorChanged)
    Q_PROPERTY(QString housingParcelColor READ housingParcelColor WRITE setHousingParcelColor NOTIFY housingParcelColorChanged)
    Q_PROPERTY(QString housingParcelInvColor READ housingParcelInvColor WRITE setHousingParcelInvColor NOTIFY housingParcelInvColorChanged)
    Q_PROPERTY(QString textColor READ textColor WRITE setTextColor NOTIFY textColorChanged)
    Q_PROPERTY(QString buttonShadowColor READ buttonShadowColor WRITE setButtonShadowColor NOTIFY buttonShadowColorChanged)
    Q_PROPERTY(int pageTimeoutInterval READ pageTimeoutInterval WRITE setPageTimeoutInterval NOTIFY pageTimeoutIntervalChanged)
    Q_PROPERTY(QString logoBrand READ logoBrand WRITE setLogoBrand NOTIFY logoBrandChanged)
    Q_PROPERTY(int logoBrandWidth READ logoBrandWidth WRITE setLogoBrandWidth NOTIFY logoBrandWidthChanged)
    Q_PROPERTY(QString iconBrand READ iconBrand WRITE setIconBrand NOTIFY iconBrandChanged)
    Q_PROPERTY(int iconBrandWidth READ iconBrandWidth WRITE setIconBrandWidth NOTIFY iconBrandWidthChanged)
    Q_PROPERTY(int iconBrandTop READ iconBrandTop WRITE setIconBrandTop NOTIFY iconBrandTopChanged)
    Q_PROPERTY(int iconBrandRight READ iconBrandRight WRITE setIconBrandRight NOTIFY iconBrandRightChanged)
    Q_PROPERTY(bool logoKelvoraVisible READ logoKelvoraVisible WRITE setLogoKelvoraVisible NOTIFY logoKelvoraVisibleChanged)
    Q_PROPERTY(QString fontFace READ getFontFace WRITE setFontFace NOTIFY fontFaceChanged)
    Q_PROPERTY(QString fontMonoFace READ getFontMonoFace WRITE setFontMonoFace NOTIFY fontFaceMonoChanged)
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    // clang-format on

public:
    // Starts with every member at its initialiser; nothing is read from a theme file until load()
    // is called.
    explicit UIThemeSpec(QObject* parent = nullptr);

    // Applies the group "Theme" of an INI file, key by key. A file that does
    // not exist changes nothing; one that cannot be parsed, or is no regular
    // file, is logged and changes nothing; a key that names no property of
    // the theme, or a value that does not convert, is logged and skipped.
    void load(const QString& path);

    // Getters return copies of the members; QString copies share their data until one side
    // changes.
    QString pickupPrimaryColor() const { return m_pickupPrimaryColor; }
    QString pickupSecondaryColor() const { return m_pickupSecondaryColor; }
    QString pickupTertiaryColor() const { return m_pickupTertiaryColor; }
    QString primaryColor() const { return m_primaryColor; }
    QString primaryInvColor() const { return m_primaryInvColor; }
    QString secondaryColor() const { return m_secondaryColor; }
    QString tertiaryColor() const { return m_tertiaryColor; }
    QString quaternaryColor() const { return m_quaternaryColor; }
    QString addParcelColor() const { return m_addParcelColor; }
    QString addParcelInvColor() const { return m_addParcelInvColor; }
    QString modifyParcelColor() const { return m_modifyParcelColor; }
    QString modifyParcelInvColor() const { return m_modifyParcelInvColor; }
    QString housingParcelColor() const { return m_housingParcelColor; }
    QString housingParcelInvColor() const { return m_housingParcelInvColor; }
    QString textColor() const { return m_textColor; }
    QString buttonShadowColor() const { return m_buttonShadowColor; }
    int pageTimeoutInterval() const { return m_pageTimeoutInterval; }
    QString logoBrand() const { return m_logoBrand; }
    int logoBrandWidth() const { return m_logoBrandWidth; }
    QString iconBrand() const { return m_iconBrand; }
    int iconBrandWidth() const { return m_iconBrandWidth; }
    int iconBrandTop() const { return m_iconBrandTop; }
    int iconBrandRight() const { return m_iconBrandRight; }
    bool logoKelvoraVisible() const { return m_logoKelvoraVisible; }
    QString getFontFace() const { return m_fontFace; }
    QString getFontMonoFace() const { return m_fontMonoFace; }
    int size() const { return m_size; }

    // Each setter names its own member and signal. Pairing a setter with the wrong signal would
    // still compile, but bindings on the written property would not update.
    void setPickupPrimaryColor(const QString& v)
    {
        assign(m_pickupPrimaryColor, v, &UIThemeSpec::pickupPrimaryColorChanged);
    }
    void setPickupSecondaryColor(const QString& v)
    {
        assign(m_pickupSecondaryColor, v, &UIThemeSpec::pickupSecondaryColorChanged);
    }
    void setPickupTertiaryColor(const QString& v)
    {
        assign(m_pickupTertiaryColor, v, &UIThemeSpec::pickupTertiaryColorChanged);
    }
    void setPrimaryColor(const QString& v) { assign(m_primaryColor, v, &UIThemeSpec::primaryColorChanged); }
    void setPrimaryInvColor(const QString& v)
    {
        assign(m_primaryInvColor, v, &UIThemeSpec::primaryInvColorChanged);
    }
    void setSecondaryColor(const QString& v)
    {
        assign(m_secondaryColor, v, &UIThemeSpec::secondaryColorChanged);
    }
    void setTertiaryColor(const QString& v)
    {
        assign(m_tertiaryColor, v, &UIThemeSpec::tertiaryColorChanged);
    }
    void setQuaternaryColor(const QString& v)
    {
        assign(m_quaternaryColor, v, &UIThemeSpec::quaternaryColorChanged);
    }
    void setAddParcelColor(const QString& v)
    {
        assign(m_addParcelColor, v, &UIThemeSpec::addParcelColorChanged);
    }
    void setAddParcelInvColor(const QString& v)
    {
        assign(m_addParcelInvColor, v, &UIThemeSpec::addParcelInvColorChanged);
    }
    void setModifyParcelColor(const QString& v)
    {
        assign(m_modifyParcelColor, v, &UIThemeSpec::modifyParcelColorChanged);
    }
    void setModifyParcelInvColor(const QString& v)
    {
        assign(m_modifyParcelInvColor, v, &UIThemeSpec::modifyParcelInvColorChanged);
    }
    void setHousingParcelColor(const QString& v)
    {
        assign(m_housingParcelColor, v, &UIThemeSpec::housingParcelColorChanged);
    }
    void setHousingParcelInvColor(const QString& v)
    {
        assign(m_housingParcelInvColor, v, &UIThemeSpec::housingParcelInvColorChanged);
    }
    void setTextColor(const QString& v) { assign(m_textColor, v, &UIThemeSpec::textColorChanged); }
    void setButtonShadowColor(const QString& v)
    {
        assign(m_buttonShadowColor, v, &UIThemeSpec::buttonShadowColorChanged);
    }
    void setPageTimeoutInterval(int v)
    {
        assign(m_pageTimeoutInterval, v, &UIThemeSpec::pageTimeoutIntervalChanged);
    }
    void setLogoBrand(const QString& v) { assign(m_logoBrand, v, &UIThemeSpec::logoBrandChanged); }
    void setLogoBrandWidth(int v) { assign(m_logoBrandWidth, v, &UIThemeSpec::logoBrandWidthChanged); }
    void setIconBrand(const QString& v) { assign(m_iconBrand, v, &UIThemeSpec::iconBrandChanged); }
    void setIconBrandWidth(int v) { assign(m_iconBrandWidth, v, &UIThemeSpec::iconBrandWidthChanged); }
    void setIconBrandTop(int v) { assign(m_iconBrandTop, v, &UIThemeSpec::iconBrandTopChanged); }
    void setIconBrandRight(int v) { assign(m_iconBrandRight, v, &UIThemeSpec::iconBrandRightChanged); }
    void setLogoKelvoraVisible(bool v)
    {
        assign(m_logoKelvoraVisible, v, &UIThemeSpec::logoKelvoraVisibleChanged);
    }
    void setFontFace(const QString& v) { assign(m_fontFace, v, &UIThemeSpec::fontFaceChanged); }
    void setFontMonoFace(const QString& v) { assign(m_fontMonoFace, v, &UIThemeSpec::fontFaceMonoChanged); }
    void setSize(int v) { assign(m_size, v, &UIThemeSpec::sizeChanged); }

signals:
    // Declared in an order unlike the properties'. Within this class each one is emitted only
    // through assign(), called by its setter.
    void addParcelColorChanged();
    void addParcelInvColorChanged();
    void modifyParcelColorChanged();
    void modifyParcelInvColorChanged();
    void housingParcelColorChanged();
    void housingParcelInvColorChanged();
    void primaryColorChanged();
    void primaryInvColorChanged();
    void secondaryColorChanged();
    void tertiaryColorChanged();
    void quaternaryColorChanged();
    void textColorChanged();
    void buttonShadowColorChanged();
    void pickupPrimaryColorChanged();
    void pickupSecondaryColorChanged();
    void pickupTertiaryColorChanged();
    void pageTimeoutIntervalChanged();
    void logoBrandChanged();
    void logoBrandWidthChanged();
    void iconBrandChanged();
    void iconBrandWidthChanged();
    void iconBrandTopChanged();
    void iconBrandRightChanged();
    void sizeChanged();
    void fontFaceChanged();
    void fontFaceMonoChanged();
    void logoKelvoraVisibleChanged();

private:
    // Takes the signal as a pointer to member so one body serves every property. T is deduced from
    // both member and value, so they must match exactly; a setter passing another type fails to
    // compile rather than converting.
    template <typename T> void assign(T& member, const T& value, void (UIThemeSpec::*changed)())
    {
        member = value;
        // emit expands to nothing. The parentheses around this->*changed are required because a
        // call binds tighter than ->*.
        emit(this->*changed)();
    }

    // The three pickup colours default to the same values as the add, modify and housing colours.
    // A theme that sets one group leaves the other at these shared defaults.
    QString m_pickupPrimaryColor = QStringLiteral("#04B852");
    QString m_pickupSecondaryColor = QStringLiteral("#088FA7");
    QString m_pickupTertiaryColor = QStringLiteral("#0B6AF1");
    // Primary, secondary, tertiary and quaternary share one default, so they look identical until
    // a theme sets them apart.
    QString m_primaryColor = QStringLiteral("#43BE13");
    QString m_primaryInvColor = QStringLiteral("#BB40EB");
    QString m_secondaryColor = QStringLiteral("#43BE13");
    QString m_tertiaryColor = QStringLiteral("#43BE13");
    QString m_quaternaryColor = QStringLiteral("#43BE13");
    QString m_addParcelColor = QStringLiteral("#04B852");
    QString m_addParcelInvColor = QStringLiteral("#FA46AC");
    QString m_modifyParcelColor = QStringLiteral("#088FA7");
    QString m_modifyParcelInvColor = QStringLiteral("#F66F57");
    QString m_housingParcelColor = QStringLiteral("#0B6AF1");
    QString m_housingParcelInvColor = QStringLiteral("#F3940D");
    // A colour name rather than a hexadecimal value. The strings reach QML unchanged, so any
    // colour form QML accepts can be used.
    QString m_textColor = QStringLiteral("white");
    // Alpha first, as QML reads eight hexadecimal digits.
    QString m_buttonShadowColor = QStringLiteral("#35ffffff");
    int m_pageTimeoutInterval = 10000; // ms
    QString m_logoBrand = QStringLiteral("qrc:///images/Logo_cliente.png");
    // The widths and offsets are handed to the pages unchanged; nothing here scales them for the
    // screen that m_size selects.
    int m_logoBrandWidth = 524;
    QString m_iconBrand = QStringLiteral("qrc:///images/Icone_cliente.png");
    int m_iconBrandWidth = 55;
    int m_iconBrandTop = 30;
    int m_iconBrandRight = 30;
    bool m_logoKelvoraVisible = true;
    // Font family names only. The pages must find a font by that name at run time, or Qt falls
    // back to another family.
    QString m_fontFace = QStringLiteral("Gilroy Light");
    QString m_fontMonoFace = QStringLiteral("HyperFont");
    // 1: the 1280 x 800 screen; any other value: 800 x 480.
    int m_size = 1;
};
