#pragma once
// The resources' numbers, shared by the resource script and the code. Plain
// macros, as the resource compiler reads this file too; the control ids are
// the WindowPort's (checked in main_dialog.cpp).

#define IDD_TAVRIXUPDATA_DIALOG 310
#define IDS_OLE_INIT_FAILED 100
#define IDI_PROGRAM 128

#define IDC_DISK_LIST 1000
#define IDC_SN_FIELD 1001
#define IDC_UPDATE_BUTTON 1005
#define IDC_PROGRESS_BAR 1008
#define IDC_STATUS_LINE 1009
