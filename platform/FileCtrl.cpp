// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileCtrl.h"

#include "platform/Dispatch.h"
#include "platform/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// Lists volumes, directories and files in linked controls and turns a typed path into a selection.
// A change of directory goes through the directory list, which checks the path, rebuilds its rows,
// passes the directory to the file list and then emits DirectoryChanged, by which the drive box
// picks the matching volume. The filter box hands its mask to the file list, and the file list
// writes the selected name, or the mask when nothing is selected, to the edit field. Each link may
// be absent.
constexpr int kPathRole = Qt::UserRole;
// Set on directory rows only; a file row has no such value, which reads as 0 and so gives no
// indent.
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kProgramRole = Qt::UserRole + 2;

// A path taken relative to a directory (never to the process's working
// directory), with "." and ".." worked out.
QString resolve(const QString& base, const QString& path) {
    // With base /usr/lib, "../share/./x" becomes /usr/share/x; an absolute path ignores the base.
    // This works on the text, so the result need not exist.
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Raises the file error unless the path is a directory whose entries can be
// read.
void requireDirectory(const QString& path, const QString& asTyped) {
    // The resolved path is tested, but the messages quote the text as it was given, which the user
    // will recognise.
    const QFileInfo info(path);
    if (!info.isDir())
        throw EInOutError(QStringLiteral("Cannot find the directory ") + quoted(asTyped));
    if (!QDir(path).isReadable())
        throw EInOutError(QStringLiteral("Cannot open the directory ") + quoted(asTyped));
}

bool isProgram(const QFileInfo& info) {
    return info.isExecutable() || info.suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
}

// Rows of the list's height, indented by their depth.
class RowDelegate : public QStyledItemDelegate {
  public:
    // The list is also the parent, so the delegate is destroyed with it and list_ stays valid.
    explicit RowDelegate(TRowListBox* list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The height is the list's own, not the text's: SetBounds() counts on it to fit whole
        // rows.
        return QSize(size.width() + indent(index), list_->ItemHeight());
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        shifted.rect.setLeft(shifted.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }

  private:
    int indent(const QModelIndex& index) const {
        // Two average characters for each level: at depth 3, with characters 8 pixels wide, the
        // indent is 48 pixels.
        return index.data(kDepthRole).toInt() * list_->fontMetrics().averageCharWidth() * 2;
    }
    TRowListBox* list_;
};

} // namespace

QString JoinPath(const QString& directory, const QString& name) {
    const bool dirEnds = directory.endsWith(QLatin1Char('/'));
    const bool nameStarts = name.startsWith(QLatin1Char('/'));
    if (dirEnds && nameStarts)
        return directory + name.mid(1);
    // One slash is already there, as in "/" and "usr". An empty directory returns the name
    // unchanged, so that a relative name does not become an absolute one.
    if (dirEnds || nameStarts || directory.isEmpty())
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

// ---- TRowListBox ----

TRowListBox::TRowListBox(QWidget* parent) : QListWidget(parent), itemHeight_(fontMetrics().height()) {
    setItemDelegate(new RowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
}

void TRowListBox::SetItemHeight(int pixels) {
    // A row never cuts the text of the font in use.
    itemHeight_ = std::max(pixels, fontMetrics().height());
    setIconSize(QSize(itemHeight_ - 2, itemHeight_ - 2));
    // The delegate reads the height only when asked, so the view has to lay its rows out again.
    doItemsLayout();
}

// Rounds the height down to whole rows. With a frame of 1, rows of 16 and a height of 100, 98 / 16
// gives 6 rows and a list 98 high. One row is kept even where the rectangle is too low for it.
void TRowListBox::SetBounds(const QRect& rect) {
    const int frame = 2 * frameWidth();
    const int rows = std::max(1, (rect.height() - frame) / itemHeight_);
    setGeometry(rect.x(), rect.y(), rect.width(), rows * itemHeight_ + frame);
}

// ---- TDriveComboBox ----

TDriveComboBox::TDriveComboBox(QWidget* parent) : TComboBox(parent) {
    Refresh();
    // Emitted for the user's choice only, so an index set by Refresh() or follow() does not come
    // back here as a change of drive.
    connect(this, &QComboBox::activated, this, [this](int index) {
        Guarded([&] {
            const QString root = itemData(index).toString();
            try {
                SetDrive(root);
            } catch (...) {
                // Back to the volume the directory list is still on.
                if (dirList_)
                    follow(dirList_->Directory());
                // Passed on to Guarded(), which reports it once the box shows the right volume
                // again.
                throw;
            }
        });
    });
}

void TDriveComboBox::Refresh() {
    // Remembered by path, not by index, since rows move when volumes come and go.
    const QString shown = Drive();
    QStringList roots{QStringLiteral("/")};
    QHash<QString, QString> names;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        // A root may be reported more than once, and "/" is in the list from the start.
        if (!roots.contains(root))
            roots << root;
        if (!volume.name().isEmpty())
            names.insert(root, volume.name());
    }
    std::sort(roots.begin(), roots.end());
    const QSignalBlocker block(this);
    clear();
    for (const QString& root : roots) {
        const QString name = names.value(root);
        // The row may read "/mnt/data  [Backup]", but its data holds the bare path, which is what
        // Drive() and indexOfRoot() use.
        addItem(name.isEmpty() ? root : root + QStringLiteral("  [") + name + QLatin1Char(']'), root);
    }
    const int index = indexOfRoot(shown);
    setCurrentIndex(index >= 0 ? index : 0);
}

void TDriveComboBox::showPopup() {
    Refresh();
    QComboBox::showPopup();
}

int TDriveComboBox::indexOfRoot(const QString& rootPath) const {
    for (int i = 0; i < count(); ++i)
        if (itemData(i).toString() == rootPath)
            return i;
    return -1;
}

QString TDriveComboBox::Drive() const {
    return currentIndex() >= 0 ? itemData(currentIndex()).toString() : QString();
}

// With a directory list linked, a path that cannot be opened throws before the list changes;
// without one, only the selection in this box moves.
void TDriveComboBox::SetDrive(const QString& rootPath) {
    if (dirList_)
        dirList_->SetDirectory(rootPath); // the list's change selects the volume
    else
        follow(rootPath);
}

void TDriveComboBox::SetDirList(TDirectoryListBox* dirList) {
    // Otherwise the former list would go on moving this box's selection.
    if (dirList_)
        disconnect(dirList_, nullptr, this, nullptr);
    dirList_ = dirList;
    if (!dirList_)
        return;
    connect(dirList_, &TDirectoryListBox::DirectoryChanged, this, [this](const QString& dir) { follow(dir); });
    if (!dirList_->Directory().isEmpty())
        follow(dirList_->Directory());
}

void TDriveComboBox::follow(const QString& directory) {
    // Finds the volume that holds the directory: for /mnt/data/photos, with a volume mounted at
    // /mnt/data, the root is /mnt/data.
    QString root = QStorageInfo(directory).rootPath();
    if (root.isEmpty())
        root = QStringLiteral("/");
    int index = indexOfRoot(root);
    if (index < 0) {
        // Mounted since the list was read.
        Refresh();
        index = indexOfRoot(root);
        if (index < 0) {
            // Refresh() leaves out volumes that are not ready, so the root may still be absent; it
            // then gets a row with its path alone.
            const QSignalBlocker block(this);
            addItem(root, root);
            index = count() - 1;
        }
    }
    const QSignalBlocker block(this);
    setCurrentIndex(index);
}

// ---- TDirectoryListBox ----

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : TRowListBox(parent) {
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Copied out first: SetDirectory() rebuilds the list, which deletes the item.
        const QString path = item->data(kPathRole).toString();
        Guarded([&] { SetDirectory(path); });
    });
}

void TDirectoryListBox::SetDirectory(const QString& path) {
    const QString base = directory_.isEmpty() ? QDir::currentPath() : directory_;
    const QString dir = resolve(base, path);
    requireDirectory(dir, path);
    // Stored only after the check, so a path that fails leaves the rows, the label and the file
    // list as they were.
    directory_ = dir;
    reload();
    showInLabel();
    if (fileList_)
        fileList_->SetDirectory(dir);
    emit DirectoryChanged(dir);
}

QString TDirectoryListBox::PathOfRow(int row) const {
    const QListWidgetItem* it = item(row);
    return it ? it->data(kPathRole).toString() : QString();
}

void TDirectoryListBox::reload() {
    clear();
    QStringList chain{QStringLiteral("/")};
    const QStringList parts = directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For /usr/lib the chain is "/", "/usr", "/usr/lib" and the parts are "usr", "lib", so row i
    // shows parts[i - 1] and row 0 shows the root.
    for (const QString& part : parts)
        chain << JoinPath(chain.last(), part);
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon, nullptr, this);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon, nullptr, this);
    const QIcon drive = style()->standardIcon(QStyle::SP_DriveHDIcon, nullptr, this);
    for (int i = 0; i < chain.size(); ++i) {
        auto* entry = new QListWidgetItem(i == 0 ? drive : open, i == 0 ? chain[i] : parts[i - 1], this);
        entry->setData(kPathRole, chain[i]);
        entry->setData(kDepthRole, i);
    }
    // Taken before the subdirectories are added, so it is the row of the directory itself.
    const int current = count() - 1;
    const QFileInfoList subdirs =
        QDir(directory_)
            .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& sub : subdirs) {
        auto* entry = new QListWidgetItem(closed, sub.fileName(), this);
        entry->setData(kPathRole, JoinPath(directory_, sub.fileName()));
        // One level below the current directory: /usr/lib is at depth 2 and its subdirectories at
        // 3.
        entry->setData(kDepthRole, static_cast<int>(chain.size()));
    }
    setCurrentRow(current);
    scrollToItem(item(current));
}

void TDirectoryListBox::SetDirLabel(QLabel* label) {
    dirLabel_ = label;
    showInLabel();
}

void TDirectoryListBox::showInLabel() {
    if (!dirLabel_)
        return;
    // The whole path, shortened in the middle where the label is too narrow
    // for it; the tool tip always holds it whole.
    const int width = dirLabel_->width();
    // A label without a width as yet gets the whole path, since there is nothing to fit it to.
    dirLabel_->setText(width > 0 ? dirLabel_->fontMetrics().elidedText(directory_, Qt::ElideMiddle, width)
                                 : directory_);
    dirLabel_->setToolTip(directory_);
}

void TDirectoryListBox::SetFileList(TFileListBox* fileList) {
    if (fileList_)
        fileList_->dirList_ = nullptr;
    fileList_ = fileList;
    if (!fileList_)
        return;
    // The link back lets ApplyFilePath() send a change of directory through this list, so that the
    // label and the drive box follow too.
    fileList_->dirList_ = this;
    if (!directory_.isEmpty())
        fileList_->SetDirectory(directory_);
}

// ---- TFileListBox ----

TFileListBox::TFileListBox(QWidget* parent) : TRowListBox(parent) {
    connect(this, &QListWidget::itemSelectionChanged, this, [this] { updateEdit(); });
}

// Changes this list alone. The directory list calls it, so it must not call back.
void TFileListBox::SetDirectory(const QString& path) {
    const QString base = directory_.isEmpty() ? QDir::currentPath() : directory_;
    const QString dir = resolve(base, path);
    requireDirectory(dir, path);
    directory_ = dir;
    reload();
}

void TFileListBox::SetMask(const QString& mask) {
    mask_ = mask;
    reload();
}

void TFileListBox::reload() {
    {
        // Clearing and filling would otherwise update the edit field on the way; it is updated
        // once, at the end.
        const QSignalBlocker block(this);
        clear();
        QStringList patterns;
        // "*.cpp; *.h" gives the two patterns "*.cpp" and "*.h".
        for (const QString& part : mask_.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = part.trimmed();
            // "*.*" means every file, with or without an extension.
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        // No pattern lists no file, whereas QDir takes an empty list of patterns as no limit.
        if (!directory_.isEmpty() && !patterns.isEmpty()) {
            const QIcon program = QIcon::fromTheme(QStringLiteral("application-x-executable"),
                                                   style()->standardIcon(QStyle::SP_ComputerIcon, nullptr, this));
            const QIcon other = QIcon::fromTheme(QStringLiteral("text-x-generic"),
                                                 style()->standardIcon(QStyle::SP_FileIcon, nullptr, this));
            const QFileInfoList files =
                QDir(directory_)
                    .entryInfoList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
            for (const QFileInfo& file : files) {
                const bool prog = isProgram(file);
                auto* entry = new QListWidgetItem(prog ? program : other, file.fileName(), this);
                entry->setData(kProgramRole, prog);
            }
        }
        setCurrentRow(-1);
    }
    updateEdit();
}

void TFileListBox::updateEdit() {
    if (!fileEdit_)
        return;
    const QListWidgetItem* selected = currentItem();
    // An item can be current without being selected; it then counts as no choice, as in
    // FileName().
    fileEdit_->setText(selected && selected->isSelected() ? selected->text() : mask_);
}

QString TFileListBox::FileName() const {
    const QListWidgetItem* selected = currentItem();
    return selected && selected->isSelected() ? JoinPath(directory_, selected->text()) : QString();
}

bool TFileListBox::SelectName(const QString& name) {
    // Case matters, since "Readme" and "README" can be two files in one directory.
    const QList<QListWidgetItem*> found = findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found.isEmpty())
        return false;
    setCurrentItem(found.first());
    found.first()->setSelected(true);
    scrollToItem(found.first());
    return true;
}

void TFileListBox::SetFileEdit(QLineEdit* edit) {
    fileEdit_ = edit;
    updateEdit();
}

void TFileListBox::ApplyFilePath(const QString& text) {
    // The field holding the selected file's own path asks for no change.
    if (text.isEmpty() || text == FileName())
        return;
    // Everything is checked before anything changes.
    QString dir = directory_;
    QString last = text;
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const QString dirPart = slash == 0 ? QStringLiteral("/") : text.left(slash);
        dir = resolve(directory_, dirPart);
        requireDirectory(dir, dirPart);
        last = text.mid(slash + 1);
    }
    QString mask = mask_;
    QString select;
    if (last.contains(QLatin1Char('*')) || last.contains(QLatin1Char('?'))) {
        // A last part with a wildcard is taken as a mask and is not looked up on disk.
        mask = last;
    } else if (!last.isEmpty()) {
        const QString full = resolve(dir, last);
        const QFileInfo info(full);
        // A directory is entered, while a file only has its name kept for selection below. A text
        // ending in a slash has an empty last part and skips this branch.
        if (info.isDir()) {
            requireDirectory(full, text);
            dir = full;
        } else if (info.exists()) {
            select = info.fileName();
        } else {
            throw EInOutError(QStringLiteral("Cannot find the file or directory ") + quoted(text));
        }
    }

    if (dir != directory_) {
        if (dirList_)
            dirList_->SetDirectory(dir);
        else
            SetDirectory(dir);
    }
    // Directory and mask come before the selection, because each reloads the list and clears what
    // was selected.
    if (mask != mask_)
        SetMask(mask);
    // A file that the mask does not list keeps its name in the field.
    if (!select.isEmpty() && !SelectName(select) && fileEdit_)
        fileEdit_->setText(select);
}

// ---- TFilterComboBox ----

TFilterComboBox::TFilterComboBox(QWidget* parent) : TComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        Guarded([&] {
            if (fileList_)
                fileList_->SetMask(Mask());
        });
    });
}

void TFilterComboBox::SetFilter(const QString& filter) {
    filter_ = filter;
    const QStringList parts = filter.split(QLatin1Char('|'));
    masks_.clear();
    {
        // The first addItem() selects row 0 before its mask is stored, so the change must not be
        // heard until both lists are full.
        const QSignalBlocker block(this);
        clear();
        // "Text|*.txt|All|*.*" gives rows "Text" and "All" with masks "*.txt" and "*.*". A last
        // label without a mask is dropped.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
            addItem(parts[i]);
            masks_ << parts[i + 1];
        }
        setCurrentIndex(masks_.isEmpty() ? -1 : 0);
    }
    // Stands in for the blocked signal, and is needed even when the index is the same as before.
    if (fileList_)
        fileList_->SetMask(Mask());
}

QString TFilterComboBox::Mask() const {
    const int index = currentIndex();
    // With no filter set, every file is listed.
    return index >= 0 && index < masks_.size() ? masks_[index] : QStringLiteral("*");
}

void TFilterComboBox::SetFileList(TFileListBox* fileList) {
    fileList_ = fileList;
    // A newly linked list takes the current mask at once, without waiting for the next choice.
    if (fileList_)
        fileList_->SetMask(Mask());
}
