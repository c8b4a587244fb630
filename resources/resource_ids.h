// Resource and control numbers shared by the Windows module's resource
// script and its code. Dialog templates are named, not numbered.
#pragma once

// The module's own icon group and its side bitmap.
#define IDI_APP 100
#define IDB_APP 101

// STARTDLG
#define IDC_START_DESTINATION 101
#define IDC_START_BROWSE 102
#define IDC_START_TEXT 103
#define IDC_START_PROGRESS 104
#define IDC_START_BITMAP 105

// LICENSEDLG
#define IDC_LICENSE_TEXT 101
#define IDC_LICENSE_BITMAP 102

// GETPASSWORD1
#define IDC_PASSWORD_EDIT 101
#define IDC_PASSWORD_NAME 102
#define IDC_PASSWORD_NOTE 103

// ASKNEXTVOL
#define IDC_NEXTVOL_NAME 101
#define IDC_NEXTVOL_BROWSE 102

// REPLACEFILEDLG
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_OLD_ICON 102
#define IDC_REPLACE_NEW_ICON 103
#define IDC_REPLACE_OLD_SIZE 104
#define IDC_REPLACE_NEW_SIZE 105
#define IDC_REPLACE_OLD_TIME 106
#define IDC_REPLACE_NEW_TIME 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_ALL 111
#define IDC_REPLACE_NO_ALL 112
#define IDC_REPLACE_CANCEL 113

// RENAMEDLG
#define IDC_RENAME_OLD 101
#define IDC_RENAME_NEW 102
