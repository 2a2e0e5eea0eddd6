#include "ui/qt/frm_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/frm_main.h"
#include "serial/serial_settings.h"
#include "ui/qt/window_placement.h"

namespace mervane {

namespace {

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

}  // namespace

TFrmSettings::TFrmSettings() {
  setFixedSize(557, 384);

  TreeView1 = new QTreeWidget(this);
  TreeView1->setGeometry(8, 8, 129, 336);
  TreeView1->setHeaderHidden(true);
  TreeView1->setRootIsDecorated(false);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);

  Label1 = new QLabel(this);
  Label1->setGeometry(144, 6, 408, 18);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);

  PageControl1 = new QTabWidget(this);
  PageControl1->setGeometry(144, 24, 411, 320);
  PageControl1->addTab(CreatePageMain(), QString::fromUtf8("Основные"));
  PageControl1->addTab(CreatePageWebSocket(), QString::fromUtf8("Веб-сокет"));
  PageControl1->addTab(CreatePageComPort(), QString::fromUtf8("COM-порт"));

  auto* Label2 =
      new QLabel(QString::fromUtf8("* Для применения требуется перезапуск программы"), this);
  Label2->move(16, 352);
  Label2->adjustSize();

  auto* BtnOK = new QPushButton(QStringLiteral("OK"), this);
  BtnOK->setGeometry(383, 352, 75, 25);
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* BtnCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
  BtnCancel->setGeometry(471, 352, 75, 25);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  connect(TreeView1, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node, QTreeWidgetItem*) { TreeView1Change(node); });
  FormCreate();
}

void TFrmSettings::FormCreate() {
  setWindowTitle(QString::fromUtf8(TFrmMain::ApplicationTitle) + QString::fromUtf8(" - Настройки"));
  PageControl1->tabBar()->hide();
  PageControl1->setCurrentIndex(0);
  for (int i = 0; i < PageControl1->count(); ++i) {
    auto* node = new QTreeWidgetItem(TreeView1, QStringList(PageControl1->tabText(i)));
    node->setData(0, Qt::UserRole, i);
  }
  TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

void TFrmSettings::TreeView1Change(QTreeWidgetItem* Node) {
  if (!Node) return;
  PageControl1->setCurrentIndex(Node->data(0, Qt::UserRole).toInt());
  Label1->setText(Node->text(0));
}

QWidget* TFrmSettings::CreatePageMain() {
  auto* page = new QWidget;
  ChkAutorun = new QCheckBox(QString::fromUtf8("Запуск приложение при входе в систему"), page);
  ChkAutorun->move(16, 16);
  ChkAutorun->adjustSize();
  return page;
}

QWidget* TFrmSettings::CreatePageWebSocket() {
  auto* page = new QWidget;
  auto edit = [page](int top, int width, const char* label, const char* text) {
    auto* caption = new QLabel(QString::fromUtf8(label), page);
    caption->adjustSize();
    caption->move(120 - caption->width() - 2, top + 3);
    auto* ed = new QLineEdit(QString::fromUtf8(text), page);
    ed->setGeometry(120, top, width, 23);
    return ed;
  };
  EdWebSocketIP = edit(16, 112, "* Хост вебсокета: ", "localhost");
  EdWebSocketPort = edit(48, 56, "* Порт вебсокета: ", "8072");
  return page;
}

QComboBox* TFrmSettings::CreateList(QWidget* page, int row, const char* label,
                                    const QStringList& items) {
  int top = 24 + 28 * row;
  auto* caption = new QLabel(QString::fromUtf8(label), page);
  caption->setGeometry(56, top, 82, 23);
  auto* list = new QComboBox(page);
  list->setGeometry(138, top, 100, 23);
  list->addItems(items);
  return list;
}

QWidget* TFrmSettings::CreatePageComPort() {
  auto* page = new QWidget;
  CbComPortDevice = CreateList(page, 0, "Имя порта: ", {});
  CbComPortBaudRate = CreateList(page, 1, "Baud rate: ", Items(BaudRateTexts));
  CbComPortDataBits = CreateList(page, 2, "Data bits: ", Items(DataBitsTexts));
  CbComPortStopBits = CreateList(page, 3, "Stop bits: ", Items(StopBitsTexts));
  CbComPortParity = CreateList(page, 4, "Parity: ", Items(ParityTexts));
  CbComPortFlowControl = CreateList(page, 5, "Flow Control: ", Items(FlowControlTexts));
  return page;
}

void TFrmSettings::ShowPage(int index) {
  if (QTreeWidgetItem* node = TreeView1->topLevelItem(index)) TreeView1->setCurrentItem(node);
}

void TFrmSettings::BringToFront() {
  raise();
  activateWindow();
}

bool TFrmSettings::ShowModal(TSettingsValues& values) {
  ChkAutorun->setChecked(values.Autorun);
  EdWebSocketIP->setText(QString::fromStdString(values.WebSocketIP));
  EdWebSocketPort->setText(QString::fromStdString(values.WebSocketPort));
  CbComPortDevice->clear();
  for (const std::string& device : values.Devices)
    CbComPortDevice->addItem(QString::fromStdString(device));
  Select(CbComPortDevice, values.Device);
  Select(CbComPortBaudRate, values.BaudRate);
  Select(CbComPortDataBits, values.DataBits);
  Select(CbComPortStopBits, values.StopBits);
  Select(CbComPortParity, values.Parity);
  Select(CbComPortFlowControl, values.FlowControl);

  CentreOnScreen(this);
  if (exec() != QDialog::Accepted) return false;

  values.Autorun = ChkAutorun->isChecked();
  values.WebSocketIP = EdWebSocketIP->text().toStdString();
  values.WebSocketPort = EdWebSocketPort->text().toStdString();
  values.Device = Text(CbComPortDevice);
  values.BaudRate = Text(CbComPortBaudRate);
  values.DataBits = Text(CbComPortDataBits);
  values.StopBits = Text(CbComPortStopBits);
  values.Parity = Text(CbComPortParity);
  values.FlowControl = Text(CbComPortFlowControl);
  return true;
}

}  // namespace mervane
