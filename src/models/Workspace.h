#pragma once

#include "models/PersistentModel.h"

// A saved window layout: one pane or two, the divider's position, and what
// each pane slot ("single", "left", "right") showed. The modes are kept as
// the stored texts of ViewMode ("singlePane", "dualPane") and BrowseMode
// ("local", "remote"). Nothing in it is unique: two workspaces may share a name.
class Workspace : public PersistentModel
{
    Q_OBJECT
public:
    // A new, unsaved workspace with every default: a fresh id, created and
    // updated now, dual panes split in the middle, local panes left and single
    // and a remote pane right, no paths, connections or flags.
    explicit Workspace(const QString &name = {});

    static const EntityDescription &entityDescription();
    const EntityDescription &entity() const override { return entityDescription(); }

    // "Single pane" or "Dual pane", " · saved ", and how long ago updatedAt was.
    QString summary() const;
    QString summary(const QDateTime &now) const;
    // The date relative to now in abbreviated units: "5 min. ago", "1 day ago", "in 2 hr.".
    static QString abbreviatedRelativeTime(const QDateTime &date, const QDateTime &now);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime updatedAt() const { return m_updatedAt; }
    QString viewModeRaw() const { return m_viewModeRaw; }
    double splitRatio() const { return m_splitRatio; }
    QString singleModeRaw() const { return m_singleModeRaw; }
    QString singlePath() const { return m_singlePath; }
    QString leftModeRaw() const { return m_leftModeRaw; }
    QString leftPath() const { return m_leftPath; }
    QString rightModeRaw() const { return m_rightModeRaw; }
    QString rightPath() const { return m_rightPath; }
    QString singleConnectionUUID() const { return m_singleConnectionUUID; }
    QString leftConnectionUUID() const { return m_leftConnectionUUID; }
    QString rightConnectionUUID() const { return m_rightConnectionUUID; }
    bool singleRecents() const { return m_singleRecents; }
    bool leftRecents() const { return m_leftRecents; }
    bool rightRecents() const { return m_rightRecents; }
    bool singleTree() const { return m_singleTree; }
    bool singleDetails() const { return m_singleDetails; }
    bool leftTree() const { return m_leftTree; }
    bool leftDetails() const { return m_leftDetails; }
    bool rightTree() const { return m_rightTree; }
    bool rightDetails() const { return m_rightDetails; }

    void setId(const QString &id);
    void setName(const QString &name);
    void setCreatedAt(const QDateTime &createdAt);
    void setUpdatedAt(const QDateTime &updatedAt);
    void setViewModeRaw(const QString &viewModeRaw);
    void setSplitRatio(double splitRatio);
    void setSingleModeRaw(const QString &singleModeRaw);
    void setSinglePath(const QString &singlePath);
    void setLeftModeRaw(const QString &leftModeRaw);
    void setLeftPath(const QString &leftPath);
    void setRightModeRaw(const QString &rightModeRaw);
    void setRightPath(const QString &rightPath);
    void setSingleConnectionUUID(const QString &singleConnectionUUID);
    void setLeftConnectionUUID(const QString &leftConnectionUUID);
    void setRightConnectionUUID(const QString &rightConnectionUUID);
    void setSingleRecents(bool singleRecents);
    void setLeftRecents(bool leftRecents);
    void setRightRecents(bool rightRecents);
    void setSingleTree(bool singleTree);
    void setSingleDetails(bool singleDetails);
    void setLeftTree(bool leftTree);
    void setLeftDetails(bool leftDetails);
    void setRightTree(bool rightTree);
    void setRightDetails(bool rightDetails);

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void createdAtChanged();
    void updatedAtChanged();
    void viewModeRawChanged();
    void splitRatioChanged();
    void singleModeRawChanged();
    void singlePathChanged();
    void leftModeRawChanged();
    void leftPathChanged();
    void rightModeRawChanged();
    void rightPathChanged();
    void singleConnectionUUIDChanged();
    void leftConnectionUUIDChanged();
    void rightConnectionUUIDChanged();
    void singleRecentsChanged();
    void leftRecentsChanged();
    void rightRecentsChanged();
    void singleTreeChanged();
    void singleDetailsChanged();
    void leftTreeChanged();
    void leftDetailsChanged();
    void rightTreeChanged();
    void rightDetailsChanged();

private:
    QString m_id;
    QString m_name;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    QString m_viewModeRaw;
    double m_splitRatio = 0.5;
    QString m_singleModeRaw;
    QString m_singlePath;
    QString m_leftModeRaw;
    QString m_leftPath;
    QString m_rightModeRaw;
    QString m_rightPath;
    QString m_singleConnectionUUID;
    QString m_leftConnectionUUID;
    QString m_rightConnectionUUID;
    bool m_singleRecents = false;
    bool m_leftRecents = false;
    bool m_rightRecents = false;
    bool m_singleTree = false;
    bool m_singleDetails = false;
    bool m_leftTree = false;
    bool m_leftDetails = false;
    bool m_rightTree = false;
    bool m_rightDetails = false;
};
