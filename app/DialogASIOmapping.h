// clDialogASIOmapping: which driver output channel each of the eight source
// channels goes to, and whether the mapping is used.
#pragma once

#include <optional>
#include <vector>

#include <QDialog>

#include "base/String.h"

#include "ui_dialogASIOmapping.h"

class clXmlElement;

class clDialogASIOmapping : public QDialog, public Ui::dialogASIOmapping
{
    Q_OBJECT

public:
    clDialogASIOmapping(QWidget *parent, clXmlElement *asio);
    ~clDialogASIOmapping() override;

    void realize();
    bool accepted();

public slots:
    void accept() override;

public:
    clXmlElement *XEAsio;
    QComboBox *apCombos[8];
    // The driver's output channels: those of the current engine's output,
    // taken by the constructor.
    std::vector<clString> vecChannelNames;
    // The output channel each source channel had in the tree, when a
    // readable child gave one.
    std::optional<long> aStoredDst[8];
};
