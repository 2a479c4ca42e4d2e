#pragma once

#include <QLatin1String>

// The object names of the widgets the original design names. They are how tests, accessibility
// tools and the style sheet (QFrame#Panel1) find a widget, and operators' scripts may rely on
// them, so they keep the design's spelling. Widgets the design does not name get plain Qt
// names where they are made.
namespace ObjectNames {

// The main window.
constexpr QLatin1String MainWindow("frmBrevanto_DI");
constexpr QLatin1String FileMenu("File1");
constexpr QLatin1String ExitItem("Exit1");
constexpr QLatin1String FileSeparator("N1");
constexpr QLatin1String EventLogsItem("EventLogs1");
constexpr QLatin1String PropertiesMenu("Properties1");
constexpr QLatin1String PropertiesItem("Properties2");
constexpr QLatin1String HelpMenu("Help1");
constexpr QLatin1String AboutItem("About1");
constexpr QLatin1String Panel("Panel1");
constexpr QLatin1String StatusPane("mem_Status");
constexpr QLatin1String ToolBar("ToolBar1");
constexpr QLatin1String StartButton("cmd_Play_List_Start");
constexpr QLatin1String StopButton("cmd_Play_List_Stop");
constexpr QLatin1String StatusBar("JvStatusBar1");
constexpr QLatin1String ConnectionIndicator("lbl_Status_01");

// The About box.
constexpr QLatin1String AboutBox("frmAbout");
constexpr QLatin1String ProgramIcon("ProgramIcon");
constexpr QLatin1String ProductName("lbl_ProductName");
constexpr QLatin1String Version("lbl_Version");
constexpr QLatin1String Comments("lbl_Comments");
constexpr QLatin1String Information("lbl_Information");
constexpr QLatin1String CloseButton("cmd_Close");

// The Properties dialog.
constexpr QLatin1String PropertiesDialog("frmProperties");
constexpr QLatin1String SaveButton("cmdSave");
constexpr QLatin1String ExitButton("cmdExit");
constexpr QLatin1String ServerLabel("Label5");
constexpr QLatin1String AddressLabel("Label8");
constexpr QLatin1String AddressField("txt_IP");
constexpr QLatin1String PortLabel("Label1");
constexpr QLatin1String PortField("jv_Port");
constexpr QLatin1String PortHintLabel("Label2");
constexpr QLatin1String Bevel("Bevel11");
constexpr QLatin1String EnableCheck("chk_Enable");
constexpr QLatin1String IntervalLabel("Label3");
constexpr QLatin1String IntervalField("jv_Play_List_Interval");
constexpr QLatin1String AcknowledgementCheck("chk_PlayList_ACK");

} // namespace ObjectNames
