// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linked drive, directory, file and filter lists for picking a file. The
// "drives" are the mounted volumes, named by their root paths. The lists work
// on absolute paths of their own and never change the process's working
// directory. Paths use "/" as their separator; a directory ends in "/" only
// when it is the root.
#include "platform/Forms.h"

#include <QComboBox>
#include <QListWidget>
#include <QString>

class QLabel;
class QLineEdit;
class QStyledItemDelegate;
class TFileListBox;
class TDirectoryListBox;

// A directory and a name joined with one "/" between them, never two: the
// root "/" and "ding.wav" give "/ding.wav".
QString JoinPath(const QString& directory, const QString& name);

// The mounted volumes; choosing one moves the linked directory list to the
// volume's root. It follows the directory list: it shows the volume that
// holds the list's current directory.
class TDriveComboBox : public TComboBox {
    Q_OBJECT
  public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    // The root path of the volume shown.
    QString Drive() const;
    // Chooses a volume by its root path and moves the directory list there.
    // Raises EInOutError for a root that cannot be read.
    void SetDrive(const QString& rootPath);

    TDirectoryListBox* DirList() const { return dirList_; }
    void SetDirList(TDirectoryListBox* dirList);

    // Reads the mounted volumes afresh; done each time the list drops down.
    void Refresh();

  protected:
    void showPopup() override;

  private:
    void follow(const QString& directory);
    int indexOfRoot(const QString& rootPath) const;

    TDirectoryListBox* dirList_ = nullptr;
};

// A list of rows of one height, whose height holds whole rows only.
class TRowListBox : public QListWidget {
    Q_OBJECT
  public:
    explicit TRowListBox(QWidget* parent = nullptr);

    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int pixels);
    // Places the list, its height cut down to whole rows.
    void SetBounds(const QRect& rect);

  private:
    int itemHeight_;
};

// The current directory with its parents above it and its subdirectories
// below. Activating an entry (double click, Enter) makes it current, shows
// its path in the linked label and moves the linked file list there.
class TDirectoryListBox : public TRowListBox {
    Q_OBJECT
  public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // An absolute path; "/" for the root, no trailing "/" otherwise.
    QString Directory() const { return directory_; }
    // Raises EInOutError when the path is not a readable directory; nothing
    // changes then.
    void SetDirectory(const QString& path);

    // The full path of the entry in a row.
    QString PathOfRow(int row) const;

    QLabel* DirLabel() const { return dirLabel_; }
    void SetDirLabel(QLabel* label);
    TFileListBox* FileList() const { return fileList_; }
    void SetFileList(TFileListBox* fileList);

  signals:
    void DirectoryChanged(const QString& directory);

  private:
    void reload();
    void showInLabel();

    QString directory_;
    QLabel* dirLabel_ = nullptr;
    TFileListBox* fileList_ = nullptr;
};

// The files of a directory that match a mask ("*.wav", or several masks
// separated by ";"; letter case does not matter), each with a picture: one
// for programs, one for other files. Selecting a name puts the bare name into
// the linked edit field; a change of mask or directory that leaves nothing
// selected puts the mask there.
class TFileListBox : public TRowListBox {
    Q_OBJECT
  public:
    explicit TFileListBox(QWidget* parent = nullptr);

    QString Directory() const { return directory_; }
    // Raises EInOutError when the path is not a readable directory.
    void SetDirectory(const QString& path);
    QString Mask() const { return mask_; }
    void SetMask(const QString& mask);

    // The selected file's full path; empty when nothing is selected.
    QString FileName() const;
    // Selects a file of the list by its bare name; false when it is not
    // listed.
    bool SelectName(const QString& name);

    QLineEdit* FileEdit() const { return fileEdit_; }
    void SetFileEdit(QLineEdit* edit);
    TDirectoryListBox* DirList() const { return dirList_; }

    // Takes a typed text. An empty text, or the selected file's own full
    // path, changes nothing. A directory part (absolute, or relative to the
    // list's directory) moves the directory list, and with it this list,
    // there; a last part that names a directory is entered the same way; a
    // last part with "*" or "?" becomes the mask; a last part that names an
    // existing file is selected. A text that names nothing existing raises
    // EInOutError and changes nothing.
    void ApplyFilePath(const QString& text);

  private:
    friend class TDirectoryListBox;
    void reload();
    void updateEdit();

    QString directory_;
    QString mask_ = QStringLiteral("*");
    QLineEdit* fileEdit_ = nullptr;
    TDirectoryListBox* dirList_ = nullptr;
};

// The filter's descriptions; choosing one gives the linked file list that
// entry's mask. The filter is "description|mask|description|mask...".
class TFilterComboBox : public TComboBox {
    Q_OBJECT
  public:
    explicit TFilterComboBox(QWidget* parent = nullptr);

    QString Filter() const { return filter_; }
    void SetFilter(const QString& filter);
    // The mask of the entry shown.
    QString Mask() const;

    TFileListBox* FileList() const { return fileList_; }
    void SetFileList(TFileListBox* fileList);

  private:
    QString filter_;
    QStringList masks_;
    TFileListBox* fileList_ = nullptr;
};
