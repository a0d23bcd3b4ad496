// Enumerations of the bindings and schemas. Values count from 0 in the order listed. The TOVL2 and
// TOVLSettings texts are qualified names (the constant TOVL2__On is the text "TOVL2:On"); the TOVL,
// TOVLUpdate and TOVLNetworkAccessList texts are plain (TOVL__PrinterState__Idle is "Idle"), the
// constants carrying their type's name so that words like "Idle" stay out of the global scope.

// TOVLSettings (qualified)
enum TOVLSettings__ValueType
{ TOVLSettings__String, TOVLSettings__EnumeratedList, TOVLSettings__Integer,
  TOVLSettings__UnsignedInteger, TOVLSettings__FloatingPoint };
enum TOVLSettings__Category
{ TOVLSettings__PrintJob, TOVLSettings__Calibration, TOVLSettings__Configuration,
  TOVLSettings__Behavior };

// TOVLUpdate and TOVLNetworkAccessList (plain)
enum TOVLUpdate__State
{ TOVLUpdate__State__Uninitiated, TOVLUpdate__State__Initiated, TOVLUpdate__State__Staged,
  TOVLUpdate__State__Finalized };
enum TOVLNetworkAccessList__Service
{ TOVLNetworkAccessList__Service__ICMP, TOVLNetworkAccessList__Service__TOVL,
  TOVLNetworkAccessList__Service__TOVLSecure, TOVLNetworkAccessList__Service__KRB,
  TOVLNetworkAccessList__Service__KRBSecure, TOVLNetworkAccessList__Service__WebServer,
  TOVLNetworkAccessList__Service__WebServerSecure, TOVLNetworkAccessList__Service__SNMP,
  TOVLNetworkAccessList__Service__WZT, TOVLNetworkAccessList__Service__PLUGIN };

// TOVL (plain)
enum TOVL__ConditionSeverity
{ TOVL__ConditionSeverity__Emergency, TOVL__ConditionSeverity__Alert,
  // A larger value means less severe: Emergency is 0, Error 3 and Debug 7. "Error or worse" is
  // therefore a value of at most 3, and inserting a constant would shift such comparisons.
  TOVL__ConditionSeverity__Critical, TOVL__ConditionSeverity__Error,
  TOVL__ConditionSeverity__Warning, TOVL__ConditionSeverity__Notice,
  TOVL__ConditionSeverity__Information, TOVL__ConditionSeverity__Debug };
enum TOVL__StatusTrigger
{ TOVL__StatusTrigger__Expired, TOVL__StatusTrigger__Triggered, TOVL__StatusTrigger__Superseded };
enum TOVL__PrinterMode
{ TOVL__PrinterMode__Factory, TOVL__PrinterMode__Production };
enum TOVL__JobType
{ TOVL__JobType__Print, TOVL__JobType__Exception };
// Same five kinds in the same order as TOVLSettings__ValueType, so the numbers 0 to 4 agree, but
// the XML texts do not: "Integer" here, "TOVLSettings:Integer" there.
enum TOVL__ParameterValueType
{ TOVL__ParameterValueType__String, TOVL__ParameterValueType__EnumeratedList,
  TOVL__ParameterValueType__Integer, TOVL__ParameterValueType__UnsignedInteger,
  TOVL__ParameterValueType__FloatingPoint };
enum TOVL__PrinterState
{ TOVL__PrinterState__Idle, TOVL__PrinterState__Busy, TOVL__PrinterState__Suspended,
  TOVL__PrinterState__Paused, TOVL__PrinterState__Initialize, TOVL__PrinterState__Shutdown };
// Not castable to TOVL2__JobState: Running is 2 here and 3 there, Succeeded 4 here and 13 there.
// Convert by name.
enum TOVL__JobState
{ TOVL__JobState__Queued, TOVL__JobState__Held, TOVL__JobState__Running,
  TOVL__JobState__Blocked, TOVL__JobState__Succeeded, TOVL__JobState__Failed,
  TOVL__JobState__Cancelled };
// The final states come last, Completed 8 and Terminated 9; TOVL2__ActionState puts them in the
// opposite order, at 17 and 16.
enum TOVL__ActionState
{ TOVL__ActionState__Submitted, TOVL__ActionState__Requesting, TOVL__ActionState__PrepRequest,
  TOVL__ActionState__Ready, TOVL__ActionState__Active, TOVL__ActionState__Pending,
  TOVL__ActionState__Responding, TOVL__ActionState__PrepResponse, TOVL__ActionState__Completed,
  TOVL__ActionState__Terminated };
enum TOVL__DataState
{ TOVL__DataState__Transferred, TOVL__DataState__Prepared, TOVL__DataState__Released };
enum TOVL__ConditionState
{ TOVL__ConditionState__Unresolved, TOVL__ConditionState__Resolved };

// TOVL2 (qualified)
enum TOVL2__MessageState
{ TOVL2__MessageRequesting, TOVL2__MessageResponding };
// Ignored is 0, so a result that was cleared and never set reads as an ignored message.
enum TOVL2__MessageResult
{ TOVL2__MessageIgnored, TOVL2__MessageRequested, TOVL2__MessageResponded };
// These constants are unscoped, so a name can be used once across all TOVL2 enumerations. A second
// TOVL2__Suspended in another list would not compile.
enum TOVL2__JobQueueState
{ TOVL2__Online, TOVL2__Suspended, TOVL2__Offline };
// Locked is 0, so treating the value as a truth flag gives true for unlocked.
enum TOVL2__LockState
{ TOVL2__Locked, TOVL2__Unlocked };
// Success is the last value, not 0.
enum TOVL2__LockResult
{ TOVL2__NotInstalled, TOVL2__PasswordProblem, TOVL2__PrinterIsBusy, TOVL2__CoverStillOpen,
  // A result cleared to 0 reads as NotInstalled. Compare with TOVL2__LockStateSuccess, which is 5,
  // instead of testing for zero or non-zero.
  TOVL2__HardwareFailure, TOVL2__LockStateSuccess };
// Reset and shutdown each have a deferred form directly after them: 1 and 2, then 3 and 4.
enum TOVL2__PowerState
{ TOVL2__On, TOVL2__Reset, TOVL2__ResetDeferred, TOVL2__Shutdown, TOVL2__ShutdownDeferred };
// The three outcomes close the list: Cancelled 11, Failed 12, Succeeded 13. Cancelling and
// Failing, at 5 and 6, are separate values, so match the exact constant.
enum TOVL2__JobState
{ TOVL2__Queued, TOVL2__Staging, TOVL2__Prepping, TOVL2__Running, TOVL2__Waiting,
  TOVL2__Cancelling, TOVL2__Failing, TOVL2__Held, TOVL2__Blocked, TOVL2__Stopped,
  TOVL2__Inhibited, TOVL2__Cancelled, TOVL2__Failed, TOVL2__Succeeded };
// Staged and ready variants are values of their own, so a check for an active action has to
// consider ActiveStaged 7, Active 8 and ActivePaused 9.
enum TOVL2__ActionState
{ TOVL2__Submitted, TOVL2__Requesting, TOVL2__PrepRequestReady, TOVL2__Ready,
  TOVL2__RequestingStaged, TOVL2__PrepRequestStaged, TOVL2__PrepRequest, TOVL2__ActiveStaged,
  TOVL2__Active, TOVL2__ActivePaused, TOVL2__Pending, TOVL2__Dying, TOVL2__PrepResponseReady,
  TOVL2__PrepResponse, TOVL2__Responding, TOVL2__Aborted, TOVL2__Terminated, TOVL2__Completed };
enum TOVL2__PluginState
{ TOVL2__Unsupported, TOVL2__Deactivated, TOVL2__Activated };
// The exception slot is 0 and the default choice 7, after the six hoppers.
enum TOVL2__InputHopper
{ TOVL2__HopperException, TOVL2__Hopper1, TOVL2__Hopper2, TOVL2__Hopper3, TOVL2__Hopper4,
  // For the six numbered hoppers the value equals the number, so Hopper5 is 5; this holds only
  // while the exception slot stays first.
  TOVL2__Hopper5, TOVL2__Hopper6, TOVL2__HopperDefault };
enum TOVL2__EnableStatus
{ TOVL2__WifiDisabled, TOVL2__PrintStationEnabled, TOVL2__AccessPointEnabled };
enum TOVL2__AddressMode
{ TOVL2__DHCP, TOVL2__Static };
// The order is not a ranking of strength: WEP is 3, after WPA2 at 2.
enum TOVL2__AuthenticationMode
{ TOVL2__SecurityNone, TOVL2__SecurityWPA, TOVL2__SecurityWPA2, TOVL2__SecurityWEP,
  TOVL2__SecurityProtectedEAP };
// WPA2 is 1 here but 2 in TOVL2__AuthenticationMode, so values cannot be passed between the two.
enum TOVL2__AccessPointSecurityType
{ TOVL2__AccessPointSecurityNone, TOVL2__AccessPointSecurityWPA2 };
