// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a screen reader is told about the program's controls, beyond what Qt
// tells of its own: a form that is a window but no dialog is read as a
// window, its controls in the order they are seen; a speed button is pressed
// by the reader's action only after the reader has had its answer, so that a
// modal window it opens cannot hold the reader; a panel that shows what the
// program is doing is read as status text, named for what it shows, its
// caption its text; and a combo box of our own (TComboBox), and its list of
// choices, are read by the name it is given, with its choice as its value.
// (On Linux Qt names a combo box by its current choice and leaves the field's
// meaning to a label beside it, which a column of combo boxes under one
// heading does not have.)
//
// Install once, before any control is first asked about; TApplication does.
void InstallAccessibleControls();
