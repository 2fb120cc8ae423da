// Identifiers of the window's resources (tq4_cfg.rc) and controls.
#pragma once

#define IDI_APP 1
#define IDR_MAINMENU 100
#define IDR_ACCEL 101

// Main menu commands.
#define IDM_REQUEST 110
#define IDM_SETNETADDR 111
#define IDM_EXIT 112
#define IDM_COMPORT 113
#define IDM_FINDADAPTERS 114
#define IDM_COPYREPORT 115
#define IDM_COUNTERS 116
#define IDM_FINDBUS 117
#define IDM_COMMISSION 118
#define IDM_SAVEINVENTORY 119

// Main window controls.
#define IDC_MEMO 200
#define IDC_REQUEST 201
#define IDC_AUTO 202
#define IDC_INTERVAL 203
#define IDC_LOGFILE 204
#define IDC_ENABLELOG 205
#define IDC_STATUS 206
#define IDC_LAMPTX 207
#define IDC_LAMPRX 208
#define IDC_LABEL3 209
#define IDC_LABEL5 210
#define IDC_LABEL1 211

// Texts of the main window.
#define IDS_TITLE 1000
#define IDS_REQUEST 1001
#define IDS_AUTO 1002
#define IDS_INTERVAL1 1003
#define IDS_INTERVAL2 1004
#define IDS_LOGFILE 1005
#define IDS_ENABLELOG 1006

// COM port dialog.
#define IDD_PORTSETTING 300
#define IDC_COM 301
#define IDC_BAUD 302
#define IDC_COMLABEL 303
#define IDC_BAUDLABEL 304
#define IDC_DATABITS0 310
#define IDC_PARITY0 320
#define IDC_STOPBITS0 330
#define IDC_RTSCTS 340
#define IDC_XONXOFF 341
#define IDC_CLOSEPORT 342
#define IDC_GROUPDATABITS 343
#define IDC_GROUPPARITY 344
#define IDC_GROUPSTOPBITS 345
#define IDC_GROUPBUTTONS 346

// Address dialog.
#define IDD_SETADDR 400
#define IDC_OLDADDR 401
#define IDC_OLDSPIN 402
#define IDC_INFO 403
#define IDC_NEWADDR 404
#define IDC_NEWSPIN 405
#define IDC_WARNING 406
#define IDC_ADDRLABEL_OLD 407
#define IDC_ADDRLABEL_NEW 408

// The help box.
#define IDD_CONFIRM 500
#define IDC_CONFIRMICON 501
#define IDC_CONFIRMTEXT 502

// "Find adapters" dialog. Its Cancel button is not IDCANCEL: Escape and the
// close box close the dialog, the button first ends a running scan.
#define IDD_FINDADAPTERS 600
#define IDC_FINDFROM 601
#define IDC_FINDFROMSPIN 602
#define IDC_FINDTO 603
#define IDC_FINDTOSPIN 604
#define IDC_FINDSTART 605
#define IDC_FINDLIST 606
#define IDC_FINDPROGRESS 607
#define IDC_FINDUSE 608
#define IDC_FINDCANCEL 609
#define IDC_FINDALLRATES 610
#define IDC_FINDFROMLABEL 611
#define IDC_FINDTOLABEL 612

// The "Commission" dialog: what to do now, the first address, the label,
// the lines of what happened, the step's button, Skip and Cancel.
#define IDD_COMMISSION 800
#define IDC_COMMSTEP 801
#define IDC_COMMFROMLABEL 802
#define IDC_COMMFROM 803
#define IDC_COMMFROMSPIN 804
#define IDC_COMMLABELLABEL 805
#define IDC_COMMLABEL 806
#define IDC_COMMLINES 807
#define IDC_COMMACTION 808
#define IDC_COMMSKIP 809
#define IDC_COMMCANCEL 810

// The progress box of a long check (the free check before an address set):
// its text and Cancel (IDCANCEL, also Escape and the close box).
#define IDD_PROGRESS 700
#define IDC_PROGRESSTEXT 701
