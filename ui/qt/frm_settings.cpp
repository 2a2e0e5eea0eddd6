/*
 * Builds the settings window from the tables of pages and settings, and moves values between
 * TSettingsValues and the controls. ShowModal fills the controls, runs the dialogue and reads them
 * back if it was accepted; accept checks the values first and keeps the window open on a refusal.
 * Settings of the whole agent have a control each (FLockables), while one set of controls
 * (FReaderRows) serves whichever reader is chosen. Edits to a reader therefore go straight into
 * the working list FReaders. FFilling marks changes made by the code, so that they are not stored
 * as the user's.
 */
#include "ui/qt/frm_settings.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>
#include <algorithm>

#include "app/frm_main.h"
#include "app/settings_check.h"
#include "app/settings_pages.h"
#include "app/settings_table.h"
#include "ui/qt/window_placement.h"

namespace mervane {

namespace {

// The sizes the window was drawn with, in pixels at 96 DPI: its minimums.
constexpr int ClientWidth = 557;
constexpr int ClientHeight = 384;
constexpr int TreeWidth = 129;
constexpr int TreeHeight = 336;
constexpr int PageWidth = 411;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int IPWidth = 112;
constexpr int PortWidth = 56;
constexpr int ListWidth = 100;
constexpr int PageMargin = 16;
// Heights counted in text rows and turned into pixels with the font in use; longer content
// scrolls.
constexpr int ReaderListRows = 4;
constexpr int ReaderLinesRows = 4;

// The controls by the setting they edit; tests and scripts find them by
// these names.
struct TControlName {
  const char* Setting;
  const char* Object;
};
constexpr TControlName ControlNames[] = {
    {SettingName::WebSocketIP, "EdWebSocketIP"},
    {SettingName::WebSocketPort, "EdWebSocketPort"},
    {SettingName::WebSocketOrigins, "EdWebSocketOrigins"},
    {SettingName::WebSocketDeniedOrigins, "EdWebSocketDeniedOrigins"},
    {SettingName::WebSocketSameUser, "ChkWebSocketSameUser"},
    {SettingName::Kind, "CbReaderKind"},
    {SettingName::Device, "CbComPortDevice"},
    {SettingName::BaudRate, "CbComPortBaudRate"},
    {SettingName::DataBits, "CbComPortDataBits"},
    {SettingName::StopBits, "CbComPortStopBits"},
    {SettingName::Parity, "CbComPortParity"},
    {SettingName::FlowControl, "CbComPortFlowControl"},
    {SettingName::Name, "EdReaderName"},
    {SettingName::Mifare, "ChkReaderMifare"},
};

// A setting without an entry in the table gets its own name as the object name. Both sides are C
// strings, so one is made a std::string to compare the text and not the pointers.
QString ObjectName(const TSettingInfo& setting) {
  for (const TControlName& name : ControlNames)
    if (std::string(name.Setting) == setting.Name) return QString::fromLatin1(name.Object);
  return QString::fromLatin1(setting.Name);
}

// A drop-down list picks only its items, each of which holds its stored
// text as data: an unknown text picks nothing.
void Select(QComboBox* list, const std::string& text) {
  list->setCurrentIndex(
      list->findData(QString::fromStdString(text), Qt::UserRole, Qt::MatchExactly));
}

// The counterpart of Select: it returns the stored text held as the item's data, not the caption.
// With nothing picked the result is empty, so a text that Select did not find reads back as empty.
std::string Text(QComboBox* list) {
  return list->currentIndex() < 0 ? std::string() : list->currentData().toString().toStdString();
}

QPushButton* CreateButton(const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setMinimumSize(ButtonWidth, ButtonHeight);
  return button;
}

}  // namespace

TFrmSettings::TFrmSettings() {
  TreeView1 = new QTreeWidget(this);
  TreeView1->setObjectName(QStringLiteral("TreeView1"));
  TreeView1->setMinimumHeight(TreeHeight);
  TreeView1->setHeaderHidden(true);
  TreeView1->setRootIsDecorated(false);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1->setContentsMargins(0, 0, 3, 0);
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);

  // The pages without a tab strip of their own: only the tree chooses them,
  // so the title above always names the page shown.
  PageControl1 = new QStackedWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setFrameShape(QFrame::StyledPanel);
  PageControl1->setMinimumWidth(PageWidth);
  // A page's index in the stack equals its index in SettingsPages; FormCreate and accept rely on
  // that.
  for (std::size_t page = 0; page < SettingsPages.size(); ++page)
    PageControl1->addWidget(CreatePage(page));

  Label2 = new QLabel(QString::fromUtf8(SettingsFootnote), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  auto* BtnOK = CreateButton(OkCaption, this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  // accept is virtual, so this runs the override below, with its check of the values, and not the
  // plain QDialog one.
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* BtnCancel = CreateButton(CancelCaption, this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* page = new QVBoxLayout;
  page->setSpacing(0);
  page->addWidget(Label1);
  page->addWidget(PageControl1, 1);
  auto* top = new QHBoxLayout;
  top->setSpacing(7);
  top->addWidget(TreeView1);
  top->addLayout(page, 1);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(8, 0, 9, 0);
  bottom->setSpacing(13);
  bottom->addWidget(Label2);
  bottom->addStretch(1);
  bottom->addWidget(BtnOK);
  bottom->addWidget(BtnCancel);
  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(8, 8, 2, 7);
  window->setSpacing(8);
  window->addLayout(top, 1);
  window->addLayout(bottom);

  connect(TreeView1, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node, QTreeWidgetItem*) { TreeView1Change(node); });
  auto* next = new QShortcut(this);
  next->setKeys(QKeySequence::NextChild);
  connect(next, &QShortcut::activated, this, [this] { StepPage(1); });
  auto* previous = new QShortcut(this);
  previous->setKeys(QKeySequence::PreviousChild);
  connect(previous, &QShortcut::activated, this, [this] { StepPage(-1); });
  // Must follow the connections above: it picks the first tree node, and the signal from that sets
  // the first page and its title.
  FormCreate();
  resize(sizeHint().expandedTo(QSize(ClientWidth, ClientHeight)));
}

void TFrmSettings::FormCreate() {
  setWindowTitle(QString::fromUtf8(TFrmMain::ApplicationTitle) +
                 QString::fromUtf8(SettingsWindowCaption));
  // The widest caption in pixels. With a frame of 1, a caption of 140 makes the tree 140 + 2 + 16
  // = 158 wide, while one of 100 gives 118 and the minimum of 129 holds.
  int names = 0;
  for (int i = 0; i < PageControl1->count(); ++i) {
    const QString caption = QString::fromUtf8(SettingsPages[static_cast<std::size_t>(i)].Caption);
    auto* node = new QTreeWidgetItem(TreeView1, QStringList(caption));
    // The page's index travels with the node, and TreeView1Change reads it from there.
    node->setData(0, Qt::UserRole, i);
    names = std::max(names, TreeView1->fontMetrics().horizontalAdvance(caption));
  }
  TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
  // As wide as the longest page name needs, never narrower than drawn.
  TreeView1->setFixedWidth(std::max(TreeWidth, names + 2 * TreeView1->frameWidth() + 16));
}

void TFrmSettings::TreeView1Change(QTreeWidgetItem* node) {
  // The tree reports null when no node is current.
  if (!node) return;
  PageControl1->setCurrentIndex(node->data(0, Qt::UserRole).toInt());
  Label1->setText(node->text(0));
}

void TFrmSettings::StepPage(int step) {
  const int count = TreeView1->topLevelItemCount();
  const int current = TreeView1->indexOfTopLevelItem(TreeView1->currentItem());
  // Wraps at both ends. With three pages, a step of -1 from page 0 gives (-1 + 3) % 3 = 2, and a
  // step of 1 from page 2 gives 0. The count is added because % keeps the sign of a negative
  // number in C++.
  ShowPage(((current + step) % count + count) % count);
}

// Makes the control that suits how the setting is shown: a check box, an edit, or a drop-down list
// for the remaining kinds. The list of devices gets its items later, from FillDevices, because
// they depend on the reader's kind.
QWidget* TFrmSettings::CreateControl(const TSettingInfo& setting, QWidget* page) {
  QWidget* control = nullptr;
  if (setting.Shown == TSettingShown::Check) {
    control = new QCheckBox(QString::fromUtf8(setting.Label), page);
  } else if (setting.Shown == TSettingShown::Text) {
    control = new QLineEdit(page);
  } else {
    auto* list = new QComboBox(page);
    list->setMinimumWidth(ListWidth);
    // The caption is for the eye and the stored text goes into the item's data, where Select and
    // Text look for it.
    for (std::size_t i = 0; i < setting.Choices.size(); ++i)
      list->addItem(QString::fromUtf8(ChoiceCaption(setting, i)),
                    QString::fromUtf8(setting.Choices[i]));
    control = list;
  }
  control->setObjectName(ObjectName(setting));
  if (setting.Name == std::string(SettingName::WebSocketIP)) control->setMinimumWidth(IPWidth);
  // Wide enough for any range of ports in the font in use.
  if (setting.Name == std::string(SettingName::WebSocketPort))
    control->setFixedWidth(std::max(
        PortWidth, control->fontMetrics().horizontalAdvance(QStringLiteral("00000-00000")) + 16));
  // A device name can be longer than the rates' texts.
  if (setting.Shown == TSettingShown::Devices)
    static_cast<QComboBox*>(control)->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // A setting of the whole agent needs no signal, as ReadValues collects it when the window is
  // accepted. A reader's edit must be stored at once, because choosing another reader overwrites
  // the same controls.
  if (!setting.ReaderField) return control;
  // A reader's control edits the reader chosen.
  if (auto* check = qobject_cast<QCheckBox*>(control))
    connect(check, &QCheckBox::toggled, this, [this] { StoreReader(); });
  else if (auto* edit = qobject_cast<QLineEdit*>(control))
    connect(edit, &QLineEdit::textChanged, this, [this] { StoreReader(); });
  else
    connect(static_cast<QComboBox*>(control), &QComboBox::currentIndexChanged, this,
            [this] { StoreReader(); });
  return control;
}

// Puts the control and a hidden note side by side in one widget, so that a form row can hold both.
// The note is handed back through the reference and belongs to the row; ShowLocks or
// ShowReaderLocks shows it later.
QWidget* TFrmSettings::LockableRow(QWidget* control, QLabel*& note) {
  auto* row = new QWidget(control->parentWidget());
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // Lists and controls of fixed width keep their size with a stretch of 0; others take the free
  // space.
  const QSizePolicy::Policy policy = control->sizePolicy().horizontalPolicy();
  layout->addWidget(control,
                    qobject_cast<QComboBox*>(control) || policy == QSizePolicy::Fixed ? 0 : 1);
  note = new QLabel(QString::fromUtf8(SetByAdminText), row);
  note->setObjectName(QStringLiteral("Note") + control->objectName());
  note->setForegroundRole(QPalette::PlaceholderText);
  note->hide();
  layout->addWidget(note);
  layout->addStretch(0);
  return row;
}

// Covers the settings of the whole agent alone. A reader's locks depend on which reader is chosen
// and are handled by ShowReaderLocks.
void TFrmSettings::ShowLocks(const TSettingsValues& values) {
  for (const TLockable& lockable : FLockables) {
    const bool locked = values.IsSetByAdmin(lockable.Setting);
    // An edit stays readable and selectable; a list has no read-only state.
    if (auto* edit = qobject_cast<QLineEdit*>(lockable.Control))
      edit->setReadOnly(locked);
    else
      lockable.Control->setEnabled(!locked);
    lockable.Control->setToolTip(locked ? QString::fromUtf8(SetByAdminText) : QString());
    lockable.Note->setVisible(locked);
  }
}

// Turns one entry of SettingsPages into a widget, row by row. The readers' page also gets the list
// of readers above the form and the received lines below it.
QWidget* TFrmSettings::CreatePage(std::size_t index) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(PageMargin, PageMargin, PageMargin, PageMargin);
  const bool readers = index == ReadersPage;
  if (readers) CreateReaderList(page, layout);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Edits that should grow are Expanding; the rest keep their own width.
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  for (const TSettingsRow& row : SettingsPages[index].Rows) {
    const QString label = QString::fromStdString(RowLabel(row));
    switch (row.Kind) {
      case TSettingsRowKind::Autorun:
        ChkAutorun = new QCheckBox(label, page);
        ChkAutorun->setObjectName(QStringLiteral("ChkAutorun"));
        form->addRow(ChkAutorun);
        break;
      case TSettingsRowKind::Hint: {
        auto* hint = new QLabel(label, page);
        hint->setObjectName(QStringLiteral("LblWebSocketOriginsHint"));
        hint->setWordWrap(true);
        hint->setForegroundRole(QPalette::PlaceholderText);
        form->addRow(hint);
        break;
      }
      case TSettingsRowKind::State: {
        // Read-only, yet reachable by keyboard so the text can be read and copied.
        auto* state = new QLineEdit(page);
        state->setReadOnly(true);
        state->setObjectName(readers ? QStringLiteral("EdComPortState")
                                     : QStringLiteral("EdWebSocketState"));
        (readers ? EdComPortState : EdWebSocketState) = state;
        // A gap sets the server's state apart from the row above it.
        if (!readers) form->addItem(new QSpacerItem(0, 8));
        form->addRow(label, state);
        break;
      }
      case TSettingsRowKind::Field:
      case TSettingsRowKind::Wide: {
        // The result is used without a check: a Field or Wide row in the page table must name a
        // setting that FindSetting knows.
        const TSettingInfo& setting = *FindSetting(row.Setting);
        QWidget* control = CreateControl(setting, page);
        QLabel* note = nullptr;
        QWidget* line = LockableRow(control, note);
        if (row.Kind == TSettingsRowKind::Wide) {
          // A long list: the label on its own line, the edit the page's width.
          form->addItem(new QSpacerItem(0, 8));
          auto* caption = new QLabel(label, page);
          caption->setBuddy(control);
          form->addRow(caption);
          form->addRow(line);
        } else if (setting.Shown == TSettingShown::Check) {
          form->addRow(line);
        } else {
          form->addRow(label, line);
        }
        // Decides which path the control takes from here on: reader rows are filled by FillReader
        // and read by StoreReader, the others by FillValues and ReadValues.
        if (setting.ReaderField)
          FReaderRows.push_back({&setting, control, note});
        else
          FLockables.push_back({setting.Name, control, note});
        break;
      }
    }
  }
  layout->addLayout(form);
  if (readers) {
    // Looked up after the loop, since RowControl searches the rows that the loop has just
    // registered. FillReader, FillDevices and ShowReaderLocks tell these two lists from the rest
    // by pointer.
    CbComPortDevice = qobject_cast<QComboBox*>(RowControl(SettingName::Device));
    CbReaderKind = qobject_cast<QComboBox*>(RowControl(SettingName::Kind));
    CreateReaderLines(page, layout);
  }
  layout->addStretch(1);
  return page;
}

void TFrmSettings::CreateReaderList(QWidget* page, QVBoxLayout* layout) {
  // The readers, with the buttons that add and remove one.
  auto* top = new QHBoxLayout;
  LstReaders = new QListWidget(page);
  LstReaders->setObjectName(QStringLiteral("LstReaders"));
  // Four rows plus the frame and 8 pixels of slack: a font height of 16 and a frame of 1 give 64 +
  // 2 + 8 = 74.
  LstReaders->setFixedHeight(LstReaders->fontMetrics().height() * ReaderListRows +
                             2 * LstReaders->frameWidth() + 8);
  top->addWidget(LstReaders, 1);
  auto* buttons = new QVBoxLayout;
  BtnAddReader = CreateButton(AddReaderCaption, page);
  BtnAddReader->setObjectName(QStringLiteral("BtnAddReader"));
  // In a dialogue a focused button would otherwise become the default one, and Enter would add a
  // reader where OK is expected.
  BtnAddReader->setAutoDefault(false);
  BtnRemoveReader = CreateButton(RemoveReaderCaption, page);
  BtnRemoveReader->setObjectName(QStringLiteral("BtnRemoveReader"));
  BtnRemoveReader->setAutoDefault(false);
  buttons->addWidget(BtnAddReader);
  buttons->addWidget(BtnRemoveReader);
  buttons->addStretch(1);
  top->addLayout(buttons);
  layout->addLayout(top);
  connect(LstReaders, &QListWidget::currentRowChanged, this,
          [this](int row) { ReaderChosen(row); });
  connect(BtnAddReader, &QPushButton::clicked, this, [this] { AddReader(); });
  connect(BtnRemoveReader, &QPushButton::clicked, this, [this] { RemoveReader(); });
}

void TFrmSettings::CreateReaderLines(QWidget* page, QVBoxLayout* layout) {
  // What the reader sends while the window is open, to choose its kind by.
  auto* linesLabel = new QLabel(QString::fromUtf8(ReaderLinesCaption), page);
  EdReaderLines = new QPlainTextEdit(page);
  EdReaderLines->setObjectName(QStringLiteral("EdReaderLines"));
  EdReaderLines->setReadOnly(true);
  EdReaderLines->setLineWrapMode(QPlainTextEdit::NoWrap);
  EdReaderLines->setFixedHeight(EdReaderLines->fontMetrics().lineSpacing() * ReaderLinesRows +
                                2 * EdReaderLines->frameWidth() + 8);
  linesLabel->setBuddy(EdReaderLines);
  layout->addWidget(linesLabel);
  layout->addWidget(EdReaderLines);
}

// Finds a control by its setting's name among both kinds of rows. Null means that no such row
// exists; the autorun box, for one, is in neither list.
QWidget* TFrmSettings::RowControl(const char* setting) const {
  for (const TReaderRow& row : FReaderRows)
    if (std::string(row.Setting->Name) == setting) return row.Control;
  for (const TLockable& bound : FLockables)
    if (std::string(bound.Setting) == setting) return bound.Control;
  return nullptr;
}

void TFrmSettings::FillReaderList() {
  // Clearing the list can report a change of row, which ReaderChosen must not take for a choice.
  // Afterwards no row is current, so the caller has to set one.
  FFilling = true;
  LstReaders->clear();
  for (const TReaderValues& reader : FReaders)
    LstReaders->addItem(QString::fromStdString(ReaderListText(reader)));
  FFilling = false;
}

void TFrmSettings::ReaderChosen(int row) {
  if (FFilling) return;
  // FCurrent is a position in FReaders, in step with the list's rows, or -1 for none. It is not
  // the reader's slot.
  FCurrent = row;
  FillReader();
}

// Refills the device list for the given kind and picks the device. Both callers set FFilling
// around it, because clearing and adding items emits index changes that StoreReader would write
// into the reader.
void TFrmSettings::FillDevices(const std::string& kind, const std::string& device) {
  CbComPortDevice->clear();
  if (kind == ReaderKind::Pcsc) {
    // The first item carries empty data, so an empty device of a PC/SC reader picks it.
    CbComPortDevice->addItem(QString::fromUtf8(EveryPcscReader), QString());
    for (const std::string& name : FShown.PcscReaders)
      CbComPortDevice->addItem(QString::fromStdString(name), QString::fromStdString(name));
    // A reader away just now keeps its name.
    if (CbComPortDevice->findData(QString::fromStdString(device)) < 0)
      CbComPortDevice->addItem(QString::fromStdString(device), QString::fromStdString(device));
  } else {
    // Each item shows the port and its device; its data is the port name alone.
    const TSettingsValues& v = FShown;
    // The longer texts are used when there is one for each device; with lists of different length
    // the pairing by index would not hold, and the plain names are shown.
    for (std::size_t i = 0; i < v.Devices.size(); ++i)
      CbComPortDevice->addItem(
          QString::fromStdString(v.DeviceTexts.size() == v.Devices.size() ? v.DeviceTexts[i]
                                                                          : v.Devices[i]),
          QString::fromStdString(v.Devices[i]));
  }
  Select(CbComPortDevice, device);
}

// Shows the chosen reader in the shared controls, or disables and clears them when none is chosen.
// It reads from FReaders and FLines and leaves the reader's values alone.
void TFrmSettings::FillReader() {
  const bool any = FCurrent >= 0 && FCurrent < static_cast<int>(FReaders.size());
  FFilling = true;
  for (const TReaderRow& row : FReaderRows) row.Control->setEnabled(any);
  if (any) {
    const TReaderValues& reader = FReaders[static_cast<std::size_t>(FCurrent)];
    for (const TReaderRow& row : FReaderRows) {
      // ReaderField is a pointer to a member, so one loop reaches whichever field of the reader
      // each row edits.
      const std::string& value = reader.*row.Setting->ReaderField;
      if (auto* edit = qobject_cast<QLineEdit*>(row.Control))
        edit->setText(QString::fromStdString(value));
      else if (auto* check = qobject_cast<QCheckBox*>(row.Control))
        check->setChecked(value == "1");
      else if (row.Control == CbComPortDevice)
        FillDevices(reader.Kind, value);
      else if (auto* list = qobject_cast<QComboBox*>(row.Control))
        Select(list, value);
    }
    EdComPortState->setText(QString::fromStdString(reader.State));
    // Back to the start, so that a long text shows its beginning and not its end.
    EdComPortState->setCursorPosition(0);
    EdReaderLines->setPlainText(QString::fromStdString(FLines[reader.Slot].Text()));
  } else {
    EdComPortState->clear();
    EdReaderLines->clear();
  }
  FFilling = false;
  // Comes last because it narrows the plain enabling done above by locks and by the reader's kind.
  ShowReaderLocks();
}

void TFrmSettings::ShowReaderLocks() {
  const bool any = FCurrent >= 0 && FCurrent < static_cast<int>(FReaders.size());
  // Setting names are built from the slot and not from the row: after a removal, a reader in row 1
  // may still have slot 2.
  const std::size_t slot = any ? FReaders[static_cast<std::size_t>(FCurrent)].Slot : 0;
  const std::string kind = any ? FReaders[static_cast<std::size_t>(FCurrent)].Kind : "";
  bool adminReader = false;
  for (const TReaderRow& row : FReaderRows) {
    const std::string name = SlotSettingName(slot, ReaderSettingKey(row.Setting->Name));
    const bool locked = any && FShown.IsSetByAdmin(name);
    // One locked setting is enough to keep the whole reader from being removed.
    adminReader = adminReader || locked;
    // What the kind leaves unused: a PC/SC reader has no line settings, and
    // only text lines can be Mifare lines.
    const TSettingShown shown = row.Setting->Shown;
    bool used = true;
    // The kind list is itself a list of choices but is exempt, or choosing PC/SC would disable the
    // way back.
    if (shown == TSettingShown::Choices && row.Control != CbReaderKind)
      used = kind != ReaderKind::Pcsc;
    if (shown == TSettingShown::Check) used = kind == ReaderKind::Text;
    if (auto* edit = qobject_cast<QLineEdit*>(row.Control)) {
      // A locked edit stays enabled and read-only, so its text can still be selected and copied.
      edit->setReadOnly(locked);
      edit->setEnabled(any);
    } else {
      row.Control->setEnabled(any && used && !locked);
    }
    row.Control->setToolTip(locked ? QString::fromUtf8(SetByAdminText) : QString());
    row.Note->setVisible(locked);
  }
  // The first reader is today's and stays; the administrator's stay too.
  BtnRemoveReader->setEnabled(any && slot != 0 && !adminReader);
  // At MaxReaders the button is off.
  BtnAddReader->setEnabled(FReaders.size() < MaxReaders);
}

// Copies the reader's controls, whichever of them changed, into the chosen entry of FReaders. It
// runs on each edit and once more from ReadValues.
void TFrmSettings::StoreReader() {
  // While FFilling is set the controls may be half filled, and storing them would mix one reader's
  // values into another.
  if (FFilling || FCurrent < 0 || FCurrent >= static_cast<int>(FReaders.size())) return;
  TReaderValues& reader = FReaders[static_cast<std::size_t>(FCurrent)];
  // Remembered before the loop overwrites it, as a change of kind needs more work below.
  const std::string kindBefore = reader.Kind;
  for (const TReaderRow& row : FReaderRows) {
    std::string& value = reader.*row.Setting->ReaderField;
    if (auto* edit = qobject_cast<QLineEdit*>(row.Control))
      value = edit->text().toStdString();
    else if (auto* check = qobject_cast<QCheckBox*>(row.Control))
      value.assign(1, check->isChecked() ? '1' : '0');  // not = "1": GCC 12 warns wrongly
    else if (auto* list = qobject_cast<QComboBox*>(row.Control))
      value = Text(list);
  }
  if (reader.Kind != kindBefore) {
    // Serial ports and PC/SC readers are different lists: the device goes.
    reader.Device.clear();
    // Keeps the refill from calling back into this method. With the device now empty, a PC/SC
    // reader gets the item for every reader, and a serial one has to be given a port by the user.
    FFilling = true;
    FillDevices(reader.Kind, reader.Device);
    FFilling = false;
    ShowReaderLocks();
  }
  // The row's text is made from the reader's values, so it follows each edit.
  if (QListWidgetItem* item = LstReaders->item(FCurrent))
    item->setText(QString::fromStdString(ReaderListText(reader)));
}

void TFrmSettings::AddReader() {
  const int added = AddNextReader(FReaders);
  // A negative result means that no reader was added, and the list stays as it is.
  if (added < 0) return;
  FillReaderList();
  // Reports the new row to ReaderChosen, which fills the controls; the focus then goes to the
  // device, the first thing a new reader needs.
  LstReaders->setCurrentRow(added);
  CbComPortDevice->setFocus();
}

void TFrmSettings::RemoveReader() {
  // Row 0 is refused here as well as by the disabled button.
  if (FCurrent <= 0 || FCurrent >= static_cast<int>(FReaders.size())) return;
  // Lines are kept by slot, so they are cleared before the entry that knows the slot is erased. A
  // reader given that slot later starts with none.
  FLines[FReaders[static_cast<std::size_t>(FCurrent)].Slot].Clear();
  FReaders.erase(FReaders.begin() + FCurrent);
  // The row that moves up is chosen, or the new last one: of three readers, removing row 1 selects
  // row 1 again, and removing row 2 gives min(2, 1) = 1.
  const int next = std::min(FCurrent, static_cast<int>(FReaders.size()) - 1);
  FillReaderList();
  // No reader is chosen until setCurrentRow reports the new row and ReaderChosen fills the
  // controls from it.
  FCurrent = -1;
  LstReaders->setCurrentRow(next);
}

void TFrmSettings::ShowPage(int index) {
  // Goes through the tree, so the page, its title and the selected node change together. An index
  // without a node is ignored.
  if (QTreeWidgetItem* node = TreeView1->topLevelItem(index)) TreeView1->setCurrentItem(node);
}

void TFrmSettings::BringToFront() {
  raise();
  activateWindow();
}

// Loads the controls and takes a working copy of the readers. FShown must be set before, because
// filling a reader uses its devices and its locks.
void TFrmSettings::FillValues(const TSettingsValues& values) {
  for (const TLockable& bound : FLockables) {
    const std::string& value = *FieldOf(values, *FindSetting(bound.Setting));
    // Handles edits and check boxes. A drop-down list among the settings of the whole agent would
    // be passed over here and in ReadValues, so adding one needs a branch in both.
    if (auto* edit = qobject_cast<QLineEdit*>(bound.Control))
      edit->setText(QString::fromStdString(value));
    else if (auto* check = qobject_cast<QCheckBox*>(bound.Control))
      check->setChecked(value == "1");
  }
  FReaders = values.Readers;
  FillReaderList();
  FCurrent = -1;
  LstReaders->setCurrentRow(FReaders.empty() ? -1 : 0);
  // With no readers the current row is -1 before and after, so no signal comes and the controls
  // must be disabled directly.
  if (FReaders.empty()) FillReader();
}

void TFrmSettings::ReadValues(TSettingsValues& values) {
  for (const TLockable& bound : FLockables) {
    std::string& value = *FieldOf(values, *FindSetting(bound.Setting));
    if (auto* edit = qobject_cast<QLineEdit*>(bound.Control))
      value = edit->text().toStdString();
    else if (auto* check = qobject_cast<QCheckBox*>(bound.Control))
      value.assign(1, check->isChecked() ? '1' : '0');  // not = "1": GCC 12 warns wrongly
  }
  // Brings the chosen reader up to date before the list is copied out.
  StoreReader();
  values.Readers = FReaders;
}

void TFrmSettings::ShowProblem(const QString& problem) {
  // An empty problem brings back the usual footnote in its normal colour, so one label serves
  // both.
  Label2->setText(problem.isEmpty() ? QString::fromUtf8(SettingsFootnote) : problem);
  Label2->setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("color: #c00000"));
}

void TFrmSettings::accept() {
  // Starts from the values shown, so that what has no control here, such as the names locked by
  // the administrator, is there for the check. The caller's values are not touched yet; ShowModal
  // reads the controls again after the dialogue has closed.
  TSettingsValues values = FShown;
  ReadValues(values);
  const TRefusal refusal = RefuseOk(values);
  if (refusal.Problem.empty()) {
    QDialog::accept();
    return;
  }
  ShowProblem(QString::fromStdString(refusal.Problem));
  // A reader's setting: its row in the list first.
  if (refusal.Page == ReadersPage)
    for (std::size_t i = 0; i < FReaders.size(); ++i)
      if (FReaders[i].Slot == refusal.ReaderSlot) LstReaders->setCurrentRow(static_cast<int>(i));
  // The page is brought up before the focus is set, as a control on a hidden page cannot take the
  // input. For a reader's setting the list row was chosen first, so the controls already hold the
  // refused value.
  ShowPage(static_cast<int>(refusal.Page));
  QWidget* control = RowControl(refusal.Row.c_str());
  // A refusal that names no known row still shows its message and page.
  if (!control) return;
  control->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
}

// Fills the window, waits for the user and writes back on OK. After a cancel the caller's values
// are as they were.
bool TFrmSettings::ShowModal(TSettingsValues& values) {
  // Set first, as FillValues reaches FillDevices and ShowReaderLocks, which read it. It stays as
  // shown while the user edits, and accept starts from it.
  FShown = values;
  ChkAutorun->setChecked(values.Autorun);
  // Lines come only while the window is open.
  for (TReaderLines& lines : FLines) lines.Clear();
  FillValues(values);
  EdWebSocketState->setText(QString::fromStdString(values.ServerState));
  EdWebSocketState->setCursorPosition(0);
  ShowLocks(values);
  ShowProblem({});

  CentreOnScreen(this);
  // exec runs a nested event loop, which is how ShowReaderLine can be called while this method
  // waits.
  const bool ok = exec() == QDialog::Accepted;
  if (ok) {
    values.Autorun = ChkAutorun->isChecked();
    ReadValues(values);
  }
  // The window object lives on after closing, so the lines received are dropped here and not kept
  // until it is next shown.
  for (TReaderLines& lines : FLines) lines.Clear();
  EdReaderLines->clear();
  return ok;
}

void TFrmSettings::ShowReaderLine(std::size_t slot, const std::string& raw) {
  // The slot is checked before it is used as an index into FLines; a line for a closed window is
  // dropped.
  if (!isVisible() || slot >= MaxReaders) return;
  // Kept for its slot even when another reader is chosen; FillReader shows the lines once the user
  // turns to this one.
  FLines[slot].Add(raw);
  if (FCurrent >= 0 && FCurrent < static_cast<int>(FReaders.size()) &&
      FReaders[static_cast<std::size_t>(FCurrent)].Slot == slot)
    EdReaderLines->setPlainText(QString::fromStdString(FLines[slot].Text()));
}

}  // namespace mervane
