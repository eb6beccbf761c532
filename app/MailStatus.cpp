// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MailStatus.h"

#include "platform/Graphics.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>
#include <QStringList>

namespace {
// The sizes the status icon is drawn in, as they are compiled in.
constexpr int IconSizes[] = {16, 22, 24, 32, 48, 64};

bool validRow(int row) {
    return row >= 1 && row <= 3;
}

QString firstLine(const QString& text) {
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end < 0 ? text : text.left(end);
}

QString resultLine(const QString& account, int count, const std::optional<QString>& failure, bool checked) {
    if (!checked)
        return account + QStringLiteral(": not checked yet");
    if (failure) {
        const QString reason = firstLine(*failure);
        return reason.isEmpty() ? account + QStringLiteral(": failed")
                                : account + QStringLiteral(": failed (") + reason + QLatin1Char(')');
    }
    if (count <= 0)
        return account + QStringLiteral(": no messages");
    if (count == 1)
        return account + QStringLiteral(": 1 message");
    return account + QStringLiteral(": %1 messages").arg(count);
}

// The compiled-in look of a state, in every size it was drawn in.
QIcon compiledIcon(const QString& name) {
    QIcon icon;
    for (int size : IconSizes)
        icon.addFile(QStringLiteral(":/status-icon/%1/%2.png").arg(name).arg(size), QSize(size, size));
    return icon;
}

// A red badge with the text, in the lower right corner of a square of the
// given size, at most as tall as 5/8 of it and as wide as the text asks.
void drawBadge(QPainter& painter, int size, const QString& text) {
    const qreal height = size * 0.625;
    const qreal padding = height * 0.35;
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(6, qRound(height * 0.8)));
    // A text wider than the icon is drawn smaller, so that it is read whole.
    const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
    if (advance + padding > size)
        font.setPixelSize(std::max(5, static_cast<int>(font.pixelSize() * (size - padding) / advance)));
    const QFontMetricsF metrics(font);
    const qreal width = std::min<qreal>(size, std::max(height, metrics.horizontalAdvance(text) + padding));
    const QRectF badge(size - width, size - height, width, height);
    QPainterPath shape;
    shape.addRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), height / 2, height / 2);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, std::max(1.0, size / 32.0)));
    painter.setBrush(QColor(0xD0, 0x10, 0x10));
    painter.drawPath(shape);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
}
} // namespace

void TMailStatus::SetTitle(const QString& title) {
    if (title == title_)
        return;
    title_ = title;
    emit Changed();
}

void TMailStatus::Expect(int row, const QString& account) {
    if (!validRow(row))
        return;
    rows_.at(static_cast<std::size_t>(row - 1)) = Result{account, 0, std::nullopt, false};
    emit Changed();
}

void TMailStatus::Found(int row, const QString& account, int count) {
    if (!validRow(row))
        return;
    rows_.at(static_cast<std::size_t>(row - 1)) = Result{account, count, std::nullopt};
    emit Changed();
}

void TMailStatus::Failed(int row, const QString& account, const QString& message) {
    if (!validRow(row))
        return;
    rows_.at(static_cast<std::size_t>(row - 1)) = Result{account, 0, message};
    emit Changed();
}

void TMailStatus::Forget(int row) {
    if (!validRow(row) || !rows_.at(static_cast<std::size_t>(row - 1)))
        return;
    rows_.at(static_cast<std::size_t>(row - 1)).reset();
    emit Changed();
}

QString TMailStatus::ToolTip() const {
    QStringList lines{title_.isEmpty() ? QStringLiteral("Tarvil") : title_};
    for (const std::optional<Result>& result : rows_)
        if (result)
            lines << resultLine(result->account, result->count, result->failure, result->checked);
    return lines.join(QLatin1Char('\n'));
}

TMailState TMailStatus::State() const {
    bool mail = false, checked = false, unchecked = false;
    for (const std::optional<Result>& result : rows_) {
        if (!result)
            continue;
        if (result->failure)
            return TMailState::CheckFailed;
        mail = mail || result->count > 0;
        checked = checked || result->checked;
        unchecked = unchecked || !result->checked;
    }
    if (mail)
        return TMailState::MailWaiting;
    // "No mail" only once it is known for every account.
    return checked && !unchecked ? TMailState::NoMail : TMailState::NotChecked;
}

int TMailStatus::Total() const {
    int total = 0;
    for (const std::optional<Result>& result : rows_)
        if (result && !result->failure && result->count > 0)
            total += result->count;
    return total;
}

QString MailStateIconName(TMailState state) {
    switch (state) {
    case TMailState::MailWaiting:
        return QStringLiteral("org.tarvil.Tarvil-new-mail");
    case TMailState::CheckFailed:
        return QStringLiteral("org.tarvil.Tarvil-check-failed");
    case TMailState::NotChecked:
        return QStringLiteral("org.tarvil.Tarvil");
    case TMailState::NoMail:
        break;
    }
    return QStringLiteral("org.tarvil.Tarvil-no-mail");
}

QString BadgeText(int total) {
    return total > 99 ? QStringLiteral("99+") : QString::number(total);
}

namespace {
QIcon drawnIcon(TMailState state, int total) {
    const QString name = MailStateIconName(state);
    // The theme's icon keeps its name, so that a status area can draw it
    // from the theme at the size it wants.
    const QIcon base = state == TMailState::NotChecked ? ApplicationIcon()
                       : QIcon::hasThemeIcon(name)     ? QIcon::fromTheme(name)
                                                       : compiledIcon(name);
    if (total <= 0)
        return base;
    QIcon badged;
    for (int size : IconSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        base.paint(&painter, QRect(0, 0, size, size));
        drawBadge(painter, size, BadgeText(total));
        painter.end();
        badged.addPixmap(pixmap);
    }
    return badged;
}

// The looks shown last, newest first, each with the icon theme it was drawn
// from.
struct TLook {
    TMailState State;
    QString Badge;
    QString Theme;
    QIcon Icon;
};
QList<TLook>& recentLooks() {
    static QList<TLook> looks;
    return looks;
}
} // namespace

QIcon MailStateIcon(TMailState state, int total) {
    // A look shown lately is given again as it was drawn: every icon drawn
    // anew leaves its pixmaps in Qt's pixmap cache, under keys nobody asks
    // for again, until the cache is full; an account whose check fails every
    // other time changes the look at every check.
    QList<TLook>& looks = recentLooks();
    if (looks.isEmpty())
        qAddPostRoutine([] { recentLooks().clear(); });
    const QString badge = total > 0 ? BadgeText(total) : QString();
    const QString theme =
        QIcon::hasThemeIcon(MailStateIconName(state))
            ? QIcon::themeName() + QLatin1Char('\n') + QIcon::themeSearchPaths().join(QLatin1Char('\n'))
            : QString();
    for (qsizetype i = 0; i < looks.size(); ++i) {
        const TLook& look = looks.at(i);
        if (look.State == state && look.Badge == badge && look.Theme == theme) {
            looks.move(i, 0);
            return looks.first().Icon;
        }
    }
    looks.prepend({state, badge, theme, drawnIcon(state, total)});
    constexpr qsizetype Kept = 8;
    if (looks.size() > Kept)
        looks.removeLast();
    return looks.first().Icon;
}
