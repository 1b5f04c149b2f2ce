Attribute VB_Name = "WaveFft"
' wavefft for VBA (32-bit and 64-bit Office) and VB6: the four functions of
' wavefft.dll and its two records.
'
' Import this file with the editor's File > Import File... (Ctrl+M): the first
' line, Attribute VB_Name, names the module WaveFft, and only Import reads it.
' To paste the text into a module instead, leave that line out (pasted, it is
' a syntax error) and name the module in its Properties.
'
' Put the wavefft.dll that matches the host next to the document, the host's
' .exe, or anywhere on the DLL search path (in a VBA host, ChDir to the
' document's folder first, or give Lib a full path):
'   - 32-bit Office and VB6: the 32-bit DLL (stdcall, which is what Declare
'     calls on 32-bit Windows).
'   - 64-bit Office: the x64 DLL (x64 has a single calling convention).
' Both are named wavefft.dll. The PtrSafe branch below serves Office 2010 and
' later, 32-bit and 64-bit alike (VBA7 requires the keyword); the other one VB6
' and older Office.
'
' To keep both DLLs, in Office 2010 and later, pick the path by the host's kind
' with #If Win64 and load that DLL once before the first call; every Declare of
' "wavefft.dll" then binds to the module already loaded (Lib itself takes only
' a literal):
'
'   #If Win64 Then
'       Private Const WaveFftPath As String = "C:\Tools\wavefft\x64\wavefft.dll"
'   #Else
'       Private Const WaveFftPath As String = "C:\Tools\wavefft\x86\wavefft.dll"
'   #End If
'   Private Declare PtrSafe Function LoadLibraryA Lib "kernel32" _
'       (ByVal lpLibFileName As String) As LongPtr
'
'   Sub WaveFftLoad()   ' e.g. from Workbook_Open
'       If LoadLibraryA(WaveFftPath) = 0 Then MsgBox "wavefft.dll not found: " & WaveFftPath
'   End Sub
'
' Conventions:
'   - Parameters have the same types in 32-bit and 64-bit VBA: NumSamples,
'     Inverse and SkipBytes are Long (32-bit) and ByteCount Integer (16-bit),
'     as in the DLL; records go ByRef and file names as String, which VBA
'     passes as pointers of the host's size.
'   - The transforms take whole one-dimensional arrays: FftDouble N, 0, re, im,
'     outRe, outIm. NumSamples must be a power of two from 2 to 2^31 (&H80000000
'     stands for 2^31) and every array must hold at least NumSamples elements
'     from its lower bound on. The DLL ends the host process on any other size
'     (Excel and all its workbooks with it), so these procedures check first and
'     raise the trappable error WaveFftError instead (On Error works as usual),
'     before the DLL is called. They pass each array by its first element to the
'     Private Declares below, which nothing else should call.
'   - ImagIn may be missing (all zeros): FftDoubleReal / FftFloatReal take no
'     ImagIn and pass a null in its place (a ByVal LongPtr 0, Long in VB6).
'   - The forward transform (Inverse = 0) carries the POSITIVE exponent,
'     Out(m) = Sum In(t) * Exp(+2*Pi*i*m*t/N), unscaled; Inverse <> 0 computes
'     the negative exponent and divides by N.
'   - The readers return a Long: -1 (True) for success, 0 (False) for failure,
'     after an error box. "If ReadWaveHeader(...) Then" therefore works.
'   - File names are passed as ANSI strings (VB converts them for Declare).
'
' The records are packed in the DLL (36 and 8 + 32767 bytes). A VB Type aligns
' each member to its own size (up to 4 in 32-bit VBA, up to 8 in 64-bit VBA),
' and every member here already sits at a multiple of its size, none larger
' than 4, so the Types below have exactly the DLL's layout in both: no padding
' inside. The identifiers are Byte arrays rather than String * 4, so that VB
' copies them untouched instead of converting to and from Unicode.
' LenB(WaveDataBlock) is 32776 in both: one byte of padding at the end, which
' the DLL never touches. VB has no unsigned types: the 32-bit sizes are Long and read
' negative only for files beyond 2 GB; the 16-bit fields are Integer and never
' exceed 32767 in a PCM file.
'
' Example: prints the strongest bin of the first 4096 frames of channel 1 of a
' 16-bit PCM file, and its frequency, to the Immediate window (Ctrl+G); for the
' sample.wav that comes with wavefft (44100 Hz, its strongest tone 440 Hz):
' "strongest bin 41: 441.4 Hz", the decimal sign as Windows' locale writes it.
'
'   Sub Example()
'       Const N As Long = 4096, Path As String = "C:\Sounds\sample.wav"
'       Dim h As WaveHeader, blk As WaveDataBlock
'       Dim re(0 To N - 1) As Double, outRe(0 To N - 1) As Double, outIm(0 To N - 1) As Double
'       Dim t As Long, i As Long, best As Long, lo As Long, hi As Long
'       If Not ReadWaveHeader(Path, h) Then Exit Sub
'       If h.wFormatTag <> 1 Or h.wBitsPerSample <> 16 Then Exit Sub
'       ' Frames of h.nBlockAlign bytes, 1024 of them in each window.
'       For t = 0 To N - 1
'           If t Mod 1024 = 0 Then
'               If Not ReadWaveData(Path, 1024 * h.nBlockAlign, t * h.nBlockAlign, blk) Then Exit Sub
'           End If
'           i = (t Mod 1024) * h.nBlockAlign
'           lo = blk.Samples(i): hi = blk.Samples(i + 1)
'           re(t) = IIf(hi >= 128, (hi - 256) * 256 + lo, hi * 256 + lo) / 32768#
'       Next t
'       FftDoubleReal N, 0, re, outRe, outIm
'       For t = 1 To N \ 2
'           If outRe(t) ^ 2 + outIm(t) ^ 2 > outRe(best) ^ 2 + outIm(best) ^ 2 Then best = t
'       Next t
'       Debug.Print "strongest bin " & best & ": " & Format$(best * h.nSamplesPerSec / N, "0.0") & " Hz"
'   End Sub
Option Explicit

' The error that the transforms raise for a size the DLL would end the host
' process on: Err.Number, with Err.Source "wavefft" and the reason in
' Err.Description.
Public Const WaveFftError As Long = vbObjectError + 513

' Bytes 0-35 of a WAVE file: the RIFF header and the PCM format chunk.
Public Type WaveHeader
    RiffId(0 To 3) As Byte      ' "RIFF"                    offset 0
    RiffSize As Long            '                           offset 4
    WaveId(0 To 3) As Byte      ' "WAVE"                    offset 8
    FmtId(0 To 3) As Byte       ' "fmt "                    offset 12
    FmtSize As Long             '                           offset 16
    wFormatTag As Integer       ' 1 = PCM                   offset 20
    nChannels As Integer        '                           offset 22
    nSamplesPerSec As Long      '                           offset 24
    nAvgBytesPerSec As Long     '                           offset 28
    nBlockAlign As Integer      '                           offset 32
    wBitsPerSample As Integer   '                           offset 34
End Type

' A window of raw sample bytes from the data chunk.
Public Type WaveDataBlock
    DataId(0 To 3) As Byte      ' "data"                    offset 0
    DataSize As Long            ' the data chunk's size     offset 4
    Samples(0 To 32766) As Byte '                           offset 8
End Type

#If VBA7 Then
Private Declare PtrSafe Sub DllFftFloat Lib "wavefft.dll" Alias "FftFloat" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Single, ByRef ImagIn As Single, ByRef RealOut As Single, _
    ByRef ImagOut As Single)
Private Declare PtrSafe Sub DllFftDouble Lib "wavefft.dll" Alias "FftDouble" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Double, ByRef ImagIn As Double, ByRef RealOut As Double, _
    ByRef ImagOut As Double)
Private Declare PtrSafe Sub DllFftFloatReal Lib "wavefft.dll" Alias "FftFloat" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Single, ByVal ImagIn As LongPtr, ByRef RealOut As Single, _
    ByRef ImagOut As Single)
Private Declare PtrSafe Sub DllFftDoubleReal Lib "wavefft.dll" Alias "FftDouble" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Double, ByVal ImagIn As LongPtr, ByRef RealOut As Double, _
    ByRef ImagOut As Double)
Public Declare PtrSafe Function ReadWaveHeader Lib "wavefft.dll" (ByVal FileName As String, _
    ByRef Header As WaveHeader) As Long
Public Declare PtrSafe Function ReadWaveData Lib "wavefft.dll" (ByVal FileName As String, _
    ByVal ByteCount As Integer, ByVal SkipBytes As Long, ByRef Block As WaveDataBlock) As Long
#Else
Private Declare Sub DllFftFloat Lib "wavefft.dll" Alias "FftFloat" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Single, ByRef ImagIn As Single, ByRef RealOut As Single, _
    ByRef ImagOut As Single)
Private Declare Sub DllFftDouble Lib "wavefft.dll" Alias "FftDouble" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Double, ByRef ImagIn As Double, ByRef RealOut As Double, _
    ByRef ImagOut As Double)
Private Declare Sub DllFftFloatReal Lib "wavefft.dll" Alias "FftFloat" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Single, ByVal ImagIn As Long, ByRef RealOut As Single, _
    ByRef ImagOut As Single)
Private Declare Sub DllFftDoubleReal Lib "wavefft.dll" Alias "FftDouble" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Double, ByVal ImagIn As Long, ByRef RealOut As Double, _
    ByRef ImagOut As Double)
Public Declare Function ReadWaveHeader Lib "wavefft.dll" (ByVal FileName As String, _
    ByRef Header As WaveHeader) As Long
Public Declare Function ReadWaveData Lib "wavefft.dll" (ByVal FileName As String, _
    ByVal ByteCount As Integer, ByVal SkipBytes As Long, ByRef Block As WaveDataBlock) As Long
#End If

' The transforms: the sizes checked, then the DLL called with each array's
' first element.
Public Sub FftFloat(ByVal NumSamples As Long, ByVal Inverse As Long, RealIn() As Single, _
    ImagIn() As Single, RealOut() As Single, ImagOut() As Single)
    CheckFftArrays NumSamples, RealIn, ImagIn, RealOut, ImagOut
    DllFftFloat NumSamples, Inverse, RealIn(LBound(RealIn)), ImagIn(LBound(ImagIn)), _
        RealOut(LBound(RealOut)), ImagOut(LBound(ImagOut))
End Sub

Public Sub FftDouble(ByVal NumSamples As Long, ByVal Inverse As Long, RealIn() As Double, _
    ImagIn() As Double, RealOut() As Double, ImagOut() As Double)
    CheckFftArrays NumSamples, RealIn, ImagIn, RealOut, ImagOut
    DllFftDouble NumSamples, Inverse, RealIn(LBound(RealIn)), ImagIn(LBound(ImagIn)), _
        RealOut(LBound(RealOut)), ImagOut(LBound(ImagOut))
End Sub

' The same with ImagIn all zeros.
Public Sub FftFloatReal(ByVal NumSamples As Long, ByVal Inverse As Long, RealIn() As Single, _
    RealOut() As Single, ImagOut() As Single)
    CheckFftArrays NumSamples, RealIn, RealIn, RealOut, ImagOut
    DllFftFloatReal NumSamples, Inverse, RealIn(LBound(RealIn)), 0, RealOut(LBound(RealOut)), _
        ImagOut(LBound(ImagOut))
End Sub

Public Sub FftDoubleReal(ByVal NumSamples As Long, ByVal Inverse As Long, RealIn() As Double, _
    RealOut() As Double, ImagOut() As Double)
    CheckFftArrays NumSamples, RealIn, RealIn, RealOut, ImagOut
    DllFftDoubleReal NumSamples, Inverse, RealIn(LBound(RealIn)), 0, RealOut(LBound(RealOut)), _
        ImagOut(LBound(ImagOut))
End Sub

' Raises WaveFftError unless NumSamples is a power of two from 2 to 2^31 and
' each array holds at least that many elements from its lower bound on.
Private Sub CheckFftArrays(ByVal NumSamples As Long, RealIn As Variant, ImagIn As Variant, _
    RealOut As Variant, ImagOut As Variant)
    Dim size As Double
    If NumSamples = &H80000000 Then
        size = 2147483648#          ' 2^31: the one size whose top bit is set
    ElseIf NumSamples >= 2 Then
        If (NumSamples And (NumSamples - 1)) = 0 Then size = NumSamples
    End If
    If size = 0 Then
        ' As the DLL reads it: unsigned.
        Err.Raise WaveFftError, "wavefft", "NumSamples=" & _
            IIf(NumSamples < 0, CDbl(NumSamples) + 4294967296#, NumSamples) & _
            " is not a power of two from 2 to 2^31"
    End If
    CheckFftArray RealIn, "RealIn", size
    CheckFftArray ImagIn, "ImagIn", size
    CheckFftArray RealOut, "RealOut", size
    CheckFftArray ImagOut, "ImagOut", size
End Sub

Private Sub CheckFftArray(Values As Variant, ByVal Name As String, ByVal NumSamples As Double)
    Dim count As Double
    On Error Resume Next            ' an array without elements has no bounds
    count = CDbl(UBound(Values)) - LBound(Values) + 1
    On Error GoTo 0
    If count < NumSamples Then
        Err.Raise WaveFftError, "wavefft", Name & " has " & count & _
            " elements from its lower bound on, fewer than NumSamples=" & NumSamples
    End If
End Sub

' The four characters of an identifier field, e.g. IdText(h.RiffId) = "RIFF".
Public Function IdText(Id() As Byte) As String
    Dim i As Long
    For i = 0 To 3
        IdText = IdText & Chr$(Id(i))
    Next i
End Function
