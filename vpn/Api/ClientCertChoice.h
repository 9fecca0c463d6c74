#pragma once
// The client-certificate candidates of a connection: the certificate API's
// objects of the last refresh, kept alive while the candidates and the
// connection point at them, the candidates in the order they are offered
// (machine stores first), the certificate of the last PKCS#12 import, and
// the two marks the connect flow leaves (a certificate failed; the import
// warning is due).
//
//   ClientCertChoice choice;
//   choice.replace(api.getCertList(...));   // the previous objects go
//   CertObj* first = choice.next(true);     // invalid ones are skipped
//
// Threads: the candidates, their owners and the imported certificate are
// the manager thread's alone; the two marks are atomic, since the client
// core's threads raise and read them too.
#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <string>

class CertObj;
class ConnectIfcData;
class UserPreferences;

class ClientCertChoice {
public:
    ClientCertChoice();
    ~ClientCertChoice();
    ClientCertChoice(const ClientCertChoice&) = delete;
    ClientCertChoice& operator=(const ClientCertChoice&) = delete;

    // The candidates in the order they are offered; the conversation moves
    // the one it chose to the front.
    std::list<CertObj*>& candidates() { return m_Candidates; }
    // A refresh: the new objects become the candidates, machine stores
    // first and otherwise in the API's order; the previous ones are
    // released, so nothing may point at them any more.
    void replace(std::list<std::shared_ptr<CertObj>> owned);
    // Candidates of the current refresh (their objects stay owned by it),
    // in the same order.
    void setCandidates(const std::list<CertObj*>& certificates);
    // The first valid candidate, dropping invalid ones on the way; with
    // bRemove it leaves the list too. Null when none is left.
    CertObj* next(bool bRemove);
    // What a choice changes in the user's preferences. The choice reads a
    // snapshot of the file; the caller applies this to the file in force
    // (PreferenceMgr::changePreferenceFile), never to the snapshot.
    struct PreferenceUpdate {
        std::optional<std::string> clientCertThumbprint;
        bool clearMultiCertThumbprints = false;
        bool empty() const { return !clientCertThumbprint && !clearMultiCertThumbprints; }
        void applyTo(UserPreferences& user) const;
    };
    // The client certificate a new connection starts with, into the data:
    // the one the preferences name when it is still a candidate (a machine
    // certificate wins while one is valid), the second one they name, else
    // the first valid candidate, which the preferences then name. Without
    // preferences (null) only the candidates count. A stored choice that is
    // still offered clears usingSmartcard. What the preferences should now
    // name goes into rUpdate.
    void choose(ConnectIfcData& data, const UserPreferences* user, bool& usingSmartcard, PreferenceUpdate& rUpdate);
    // Whether a candidate carries the thumbprint: the certificate API
    // accepts exactly those.
    bool isThumbprintValid(const std::string& thumbprint);
    // A certificate the user chose is owned with the candidates' objects.
    CertObj* keepChosen(CertObj* pChosen);

    // The certificate of the last successful import, which the connection
    // only points at.
    CertObj* keepImported(std::unique_ptr<CertObj> imported);
    CertObj* imported() const { return m_Imported.get(); }
    void dropImported();
    // A new import becomes the data's client certificate (which the caller
    // has the preferences name); the one imported before is released.
    CertObj* adoptImported(std::unique_ptr<CertObj> imported, ConnectIfcData& data);
    // The certificate of the last import released with the connection; the
    // data points at it no longer.
    void releaseImported(ConnectIfcData& data);

    void setHadFailure(bool failed) { m_HadFailure = failed; }
    bool hadFailure() const { return m_HadFailure; }
    void raiseImportWarning() { m_ImportWarning = true; }
    // Whether the warning was due, which it is no longer.
    bool takeImportWarning() { return m_ImportWarning.exchange(false); }

private:
    void pickStored(const UserPreferences& user, CertObj*& pick, bool& fromPreferences, bool& usingSmartcard,
                    PreferenceUpdate& rUpdate);
    void applyMultiCertPreferences(const UserPreferences& user, ConnectIfcData& data, bool& usingSmartcard,
                                   PreferenceUpdate& rUpdate);

    std::list<CertObj*> m_Candidates;  // owned through m_Owners
    std::list<std::shared_ptr<CertObj>> m_Owners;
    std::unique_ptr<CertObj> m_Imported;
    std::atomic<bool> m_HadFailure{false};
    std::atomic<bool> m_ImportWarning{false};
};
