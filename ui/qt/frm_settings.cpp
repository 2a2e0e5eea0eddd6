#include "ui/qt/frm_settings.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>
#include <algorithm>

#include "app/frm_main.h"
#include "app/settings_check.h"
#include "app/settings_table.h"
#include "serial/serial_settings.h"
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
constexpr const char* Footnote = "* Для применения требуется перезапуск программы";

template <std::size_t N>
QStringList Items(const std::array<const char*, N>& texts) {
  QStringList items;
  for (const char* text : texts) items << QString::fromUtf8(text);
  return items;
}

// A drop-down list picks only its items: an unknown text picks nothing.
void Select(QComboBox* list, const std::string& text) {
  list->setCurrentIndex(list->findText(QString::fromStdString(text), Qt::MatchExactly));
}

std::string Text(QComboBox* list) {
  return list->currentIndex() < 0 ? std::string() : list->currentText().toStdString();
}

QPushButton* CreateButton(const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setMinimumSize(ButtonWidth, ButtonHeight);
  return button;
}

QFormLayout* CreateForm(QWidget* page) {
  auto* form = new QFormLayout(page);
  form->setContentsMargins(PageMargin, PageMargin, PageMargin, PageMargin);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Edits that should grow are Expanding; the rest keep their own width.
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  return form;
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
  PageControl1->addWidget(CreatePageMain());
  PageControl1->addWidget(CreatePageWebSocket());
  PageControl1->addWidget(CreatePageComPort());

  Label2 = new QLabel(QString::fromUtf8(Footnote), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  auto* BtnOK = CreateButton("OK", this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* BtnCancel = CreateButton("Отмена", this);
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
  FormCreate();
  resize(sizeHint().expandedTo(QSize(ClientWidth, ClientHeight)));
}

void TFrmSettings::FormCreate() {
  setWindowTitle(QString::fromUtf8(TFrmMain::ApplicationTitle) + QString::fromUtf8(" - Настройки"));
  static const char* const captions[] = {"Основные", "Веб-сокет", "COM-порт"};
  for (int i = 0; i < PageControl1->count(); ++i) {
    auto* node = new QTreeWidgetItem(TreeView1, QStringList(QString::fromUtf8(captions[i])));
    node->setData(0, Qt::UserRole, i);
  }
  TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
  // As wide as the longest page name needs, never narrower than drawn.
  int names = 0;
  for (const char* caption : captions)
    names = std::max(names, TreeView1->fontMetrics().horizontalAdvance(QString::fromUtf8(caption)));
  TreeView1->setFixedWidth(std::max(TreeWidth, names + 2 * TreeView1->frameWidth() + 16));
}

void TFrmSettings::TreeView1Change(QTreeWidgetItem* node) {
  if (!node) return;
  PageControl1->setCurrentIndex(node->data(0, Qt::UserRole).toInt());
  Label1->setText(node->text(0));
}

void TFrmSettings::StepPage(int step) {
  const int count = TreeView1->topLevelItemCount();
  const int current = TreeView1->indexOfTopLevelItem(TreeView1->currentItem());
  ShowPage(((current + step) % count + count) % count);
}

QWidget* TFrmSettings::CreatePageMain() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(PageMargin, PageMargin, PageMargin, PageMargin);
  ChkAutorun = new QCheckBox(QString::fromUtf8("Запуск приложение при входе в систему"), page);
  ChkAutorun->setObjectName(QStringLiteral("ChkAutorun"));
  layout->addWidget(ChkAutorun);
  layout->addStretch(1);
  return page;
}

QWidget* TFrmSettings::Lockable(const char* setting, QWidget* control) {
  auto* row = new QWidget(control->parentWidget());
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(control,
                    control->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? 0 : 1);
  auto* note = new QLabel(QString::fromUtf8(SetByAdminText), row);
  note->setObjectName(QStringLiteral("Note") + control->objectName());
  note->setForegroundRole(QPalette::PlaceholderText);
  note->hide();
  layout->addWidget(note);
  layout->addStretch(0);
  FLockables.push_back({setting, control, note});
  return row;
}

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

QWidget* TFrmSettings::CreatePageWebSocket() {
  auto* page = new QWidget;
  auto* form = CreateForm(page);
  EdWebSocketIP = new QLineEdit(QStringLiteral("localhost"), page);
  EdWebSocketIP->setObjectName(QStringLiteral("EdWebSocketIP"));
  EdWebSocketIP->setMinimumWidth(IPWidth);
  form->addRow(QString::fromUtf8("* Хост вебсокета: "),
               Lockable(SettingName::WebSocketIP, EdWebSocketIP));
  EdWebSocketPort = new QLineEdit(QStringLiteral("8072"), page);
  EdWebSocketPort->setObjectName(QStringLiteral("EdWebSocketPort"));
  // Wide enough for any port number in the font in use.
  EdWebSocketPort->setFixedWidth(std::max(
      PortWidth, EdWebSocketPort->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16));
  form->addRow(QString::fromUtf8("* Порт вебсокета: "),
               Lockable(SettingName::WebSocketPort, EdWebSocketPort));

  // Applied at once, so no "*": the lists stand on rows of their own.
  auto addList = [&](QLineEdit*& edit, const char* name, const char* setting, const char* label) {
    form->addItem(new QSpacerItem(0, 8));
    auto* caption = new QLabel(QString::fromUtf8(label), page);
    edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    caption->setBuddy(edit);
    form->addRow(caption);
    form->addRow(Lockable(setting, edit));
  };
  addList(EdWebSocketOrigins, "EdWebSocketOrigins", SettingName::WebSocketOrigins,
          "Разрешённые источники (Origin):");
  addList(EdWebSocketDeniedOrigins, "EdWebSocketDeniedOrigins", SettingName::WebSocketDeniedOrigins,
          "Запрещённые источники:");
  auto* hint = new QLabel(QString::fromUtf8(WebSocketOriginsHint), page);
  hint->setObjectName(QStringLiteral("LblWebSocketOriginsHint"));
  hint->setWordWrap(true);
  hint->setForegroundRole(QPalette::PlaceholderText);
  form->addRow(hint);
  ChkWebSocketSameUser = new QCheckBox(QString::fromUtf8(SameUserCaption), page);
  ChkWebSocketSameUser->setObjectName(QStringLiteral("ChkWebSocketSameUser"));
  form->addRow(Lockable(SettingName::WebSocketSameUser, ChkWebSocketSameUser));

  // Whether clients can connect, beside the reader's state on its page.
  form->addItem(new QSpacerItem(0, 8));
  EdWebSocketState = new QLineEdit(page);
  EdWebSocketState->setObjectName(QStringLiteral("EdWebSocketState"));
  EdWebSocketState->setReadOnly(true);
  form->addRow(QString::fromUtf8("Состояние: "), EdWebSocketState);
  return page;
}

QComboBox* TFrmSettings::CreateList(QFormLayout* form, const char* label, const char* setting,
                                    const QStringList& items) {
  auto* list = new QComboBox(form->parentWidget());
  list->setMinimumWidth(ListWidth);
  list->addItems(items);
  form->addRow(QString::fromUtf8(label), Lockable(setting, list));
  return list;
}

QWidget* TFrmSettings::CreatePageComPort() {
  auto* page = new QWidget;
  auto* form = CreateForm(page);
  CbComPortDevice = CreateList(form, "Имя порта: ", SettingName::Device, {});
  CbComPortDevice->setObjectName(QStringLiteral("CbComPortDevice"));
  // A device name can be longer than the rates' texts.
  CbComPortDevice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  CbComPortBaudRate = CreateList(form, "Baud rate: ", SettingName::BaudRate, Items(BaudRateTexts));
  CbComPortBaudRate->setObjectName(QStringLiteral("CbComPortBaudRate"));
  CbComPortDataBits = CreateList(form, "Data bits: ", SettingName::DataBits, Items(DataBitsTexts));
  CbComPortStopBits = CreateList(form, "Stop bits: ", SettingName::StopBits, Items(StopBitsTexts));
  CbComPortParity = CreateList(form, "Parity: ", SettingName::Parity, Items(ParityTexts));
  CbComPortFlowControl =
      CreateList(form, "Flow Control: ", SettingName::FlowControl, Items(FlowControlTexts));
  EdComPortState = new QLineEdit(page);
  EdComPortState->setObjectName(QStringLiteral("EdComPortState"));
  // Read-only, yet reachable by keyboard so the text can be read and copied.
  EdComPortState->setReadOnly(true);
  form->addRow(QString::fromUtf8("Состояние: "), EdComPortState);
  return page;
}

void TFrmSettings::ShowPage(int index) {
  if (QTreeWidgetItem* node = TreeView1->topLevelItem(index)) TreeView1->setCurrentItem(node);
}

void TFrmSettings::BringToFront() {
  raise();
  activateWindow();
}

void TFrmSettings::FillValues(const TSettingsValues& values) {
  for (const TLockable& bound : FLockables) {
    const TSettingInfo* setting = FindSetting(bound.Setting);
    const QString value = QString::fromStdString(values.*setting->Field);
    if (auto* edit = qobject_cast<QLineEdit*>(bound.Control)) {
      edit->setText(value);
    } else if (auto* check = qobject_cast<QCheckBox*>(bound.Control)) {
      check->setChecked(value == QStringLiteral("1"));
    } else if (auto* list = qobject_cast<QComboBox*>(bound.Control)) {
      if (setting->Shown != TSettingShown::Devices) {
        Select(list, values.*setting->Field);
        continue;
      }
      // Each item shows the port and its device; its data is the port name alone.
      list->clear();
      for (std::size_t i = 0; i < values.Devices.size(); ++i)
        list->addItem(QString::fromStdString(values.DeviceTexts.size() == values.Devices.size()
                                                 ? values.DeviceTexts[i]
                                                 : values.Devices[i]),
                      QString::fromStdString(values.Devices[i]));
      list->setCurrentIndex(list->findData(value, Qt::UserRole, Qt::MatchExactly));
    }
  }
}

void TFrmSettings::ReadValues(TSettingsValues& values) const {
  for (const TLockable& bound : FLockables) {
    const TSettingInfo* setting = FindSetting(bound.Setting);
    std::string& value = values.*setting->Field;
    if (auto* edit = qobject_cast<QLineEdit*>(bound.Control)) {
      value = edit->text().toStdString();
    } else if (auto* check = qobject_cast<QCheckBox*>(bound.Control)) {
      value.assign(1, check->isChecked() ? '1' : '0');  // not = "1": GCC 12 warns wrongly
    } else if (auto* list = qobject_cast<QComboBox*>(bound.Control)) {
      if (setting->Shown != TSettingShown::Devices)
        value = Text(list);
      else
        value =
            list->currentIndex() < 0 ? std::string() : list->currentData().toString().toStdString();
    }
  }
}

void TFrmSettings::ShowProblem(const QString& problem) {
  Label2->setText(problem.isEmpty() ? QString::fromUtf8(Footnote) : problem);
  Label2->setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("color: #c00000"));
}

void TFrmSettings::accept() {
  TSettingsValues values = FShown;
  ReadValues(values);
  const TSettingInfo* field = nullptr;
  const std::string problem = SettingsValuesProblem(values, &field);
  if (problem.empty()) {
    QDialog::accept();
    return;
  }
  ShowProblem(QString::fromStdString(problem));
  for (const TLockable& bound : FLockables) {
    if (bound.Setting != std::string(field->Name)) continue;
    for (int page = 0; page < PageControl1->count(); ++page)
      if (PageControl1->widget(page)->isAncestorOf(bound.Control)) ShowPage(page);
    bound.Control->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(bound.Control)) edit->selectAll();
  }
}

bool TFrmSettings::ShowModal(TSettingsValues& values) {
  FShown = values;
  ChkAutorun->setChecked(values.Autorun);
  FillValues(values);
  EdComPortState->setText(QString::fromStdString(values.ReaderState));
  EdComPortState->setCursorPosition(0);
  EdWebSocketState->setText(QString::fromStdString(values.ServerState));
  EdWebSocketState->setCursorPosition(0);
  ShowLocks(values);
  ShowProblem({});

  CentreOnScreen(this);
  if (exec() != QDialog::Accepted) return false;

  values.Autorun = ChkAutorun->isChecked();
  ReadValues(values);
  return true;
}

}  // namespace mervane
