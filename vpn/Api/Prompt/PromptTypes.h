#pragma once
// Kinds and outcomes of the questions the library puts to the user. All are
// 32-bit values shared with applications.

// Type of one prompt field.
enum PromptType : int {
    Prompt_Input = 0,     // free text input
    Prompt_Password = 1,  // secret text input
    Prompt_Banner = 2,    // text to read, no input
    Prompt_Combo = 3,     // choice among option labels
    Prompt_Header = 4,    // heading text, no input
    Prompt_Hidden = 5,    // value carried back to the gateway without display
    Prompt_CheckBox = 6,  // yes/no choice with the options "true" and "false"
    Prompt_SSO = 7,       // single sign-on field
};

// Kind of a whole prompt set.
enum ConnectPromptType : int {
    CERTIFICATE = 0,
    CREDENTIALS = 1,
    PROXY = 2,
    MANUAL_PKCS12_IMPORT = 3,
    STATUS = 4,
    SINGLESIGNON = 5,
    SINGLELOGOUT = 6,
    LEGACY_SINGLESIGNON = 7,
};

// The outcome the application reports with its answer.
enum UserResponseError : int {
    UserResponseError_None = 0,
    UserResponseError_Unspecified = 1,
    UserResponseError_BadServerCert = 2,
    UserResponseError_SsoNavigation = 3,
    UserResponseError_SsoGettingCookie = 4,
    UserResponseError_SsoTimeout = 5,
    UserResponseError_SsoMissingDependency = 6,
    UserResponseError_SsoClientCertRequest = 7,
    UserResponseError_SsoAborted = 8,
};

// State of the submit button.
enum UIControlStateType : int {
    HIDDEN = 0,
    ENABLED = 1,
    DISABLED = 2,
};
