Attribute VB_Name = "WaveFft"
' wavefft for VBA (32-bit and 64-bit Office) and VB6: the Declare statements of
' the four functions of wavefft.dll and its two records.
'
' Import this module (File > Import File...) and put the wavefft.dll that
' matches the host next to the document, the host's .exe, or anywhere on the
' DLL search path (in a VBA host, ChDir to the document's folder first, or give
' Lib a full path):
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
'     as in the DLL; arrays and records go ByRef and file names as String,
'     which VBA passes as pointers of the host's size. The one raw pointer, the
'     null ImagIn of FftFloatReal and FftDoubleReal, is a LongPtr: 4 bytes in
'     32-bit, 8 bytes in 64-bit VBA.
'   - Arrays are passed by their first element, ByRef: RealIn(0), ImagOut(0).
'     Dimension them 0 To N - 1 with N a power of two of at least 2; any other N
'     makes the DLL show an error box and end the host process.
'   - ImagIn may be missing (all zeros): FftDoubleReal / FftFloatReal are the
'     same functions with ImagIn declared ByVal (LongPtr in VBA7, Long in VB6),
'     so 0 passes a null.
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
' Example: the level of the strongest bin in the first 4096 samples of a
' 16-bit mono file.
'
'   Sub Example()
'       Const N As Long = 4096
'       Dim h As WaveHeader, blk As WaveDataBlock
'       Dim re(0 To N - 1) As Double, outRe(0 To N - 1) As Double, outIm(0 To N - 1) As Double
'       Dim t As Long, best As Long, lo As Long, hi As Long
'       If Not ReadWaveHeader("C:\Sounds\tone.wav", h) Then Exit Sub
'       If h.wFormatTag <> 1 Or h.wBitsPerSample <> 16 Or h.nChannels <> 1 Then Exit Sub
'       ' 8192 bytes for 4096 samples: in four windows of 2048 bytes.
'       For t = 0 To N - 1
'           If t Mod 1024 = 0 Then
'               If Not ReadWaveData("C:\Sounds\tone.wav", 2048, t * 2, blk) Then Exit Sub
'           End If
'           lo = blk.Samples((t Mod 1024) * 2): hi = blk.Samples((t Mod 1024) * 2 + 1)
'           re(t) = IIf(hi >= 128, (hi - 256) * 256 + lo, hi * 256 + lo) / 32768#
'       Next t
'       FftDoubleReal N, 0, re(0), 0, outRe(0), outIm(0)
'       For t = 1 To N \ 2
'           If outRe(t) ^ 2 + outIm(t) ^ 2 > outRe(best) ^ 2 + outIm(best) ^ 2 Then best = t
'       Next t
'       Debug.Print "strongest at "; best * h.nSamplesPerSec / N; " Hz"
'   End Sub
Option Explicit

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
Public Declare PtrSafe Sub FftFloat Lib "wavefft.dll" (ByVal NumSamples As Long, ByVal Inverse As Long, _
    ByRef RealIn As Single, ByRef ImagIn As Single, ByRef RealOut As Single, ByRef ImagOut As Single)
Public Declare PtrSafe Sub FftDouble Lib "wavefft.dll" (ByVal NumSamples As Long, ByVal Inverse As Long, _
    ByRef RealIn As Double, ByRef ImagIn As Double, ByRef RealOut As Double, ByRef ImagOut As Double)
Public Declare PtrSafe Sub FftFloatReal Lib "wavefft.dll" Alias "FftFloat" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Single, ByVal ImagIn As LongPtr, ByRef RealOut As Single, _
    ByRef ImagOut As Single)
Public Declare PtrSafe Sub FftDoubleReal Lib "wavefft.dll" Alias "FftDouble" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Double, ByVal ImagIn As LongPtr, ByRef RealOut As Double, _
    ByRef ImagOut As Double)
Public Declare PtrSafe Function ReadWaveHeader Lib "wavefft.dll" (ByVal FileName As String, _
    ByRef Header As WaveHeader) As Long
Public Declare PtrSafe Function ReadWaveData Lib "wavefft.dll" (ByVal FileName As String, _
    ByVal ByteCount As Integer, ByVal SkipBytes As Long, ByRef Block As WaveDataBlock) As Long
#Else
Public Declare Sub FftFloat Lib "wavefft.dll" (ByVal NumSamples As Long, ByVal Inverse As Long, _
    ByRef RealIn As Single, ByRef ImagIn As Single, ByRef RealOut As Single, ByRef ImagOut As Single)
Public Declare Sub FftDouble Lib "wavefft.dll" (ByVal NumSamples As Long, ByVal Inverse As Long, _
    ByRef RealIn As Double, ByRef ImagIn As Double, ByRef RealOut As Double, ByRef ImagOut As Double)
Public Declare Sub FftFloatReal Lib "wavefft.dll" Alias "FftFloat" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Single, ByVal ImagIn As Long, ByRef RealOut As Single, _
    ByRef ImagOut As Single)
Public Declare Sub FftDoubleReal Lib "wavefft.dll" Alias "FftDouble" (ByVal NumSamples As Long, _
    ByVal Inverse As Long, ByRef RealIn As Double, ByVal ImagIn As Long, ByRef RealOut As Double, _
    ByRef ImagOut As Double)
Public Declare Function ReadWaveHeader Lib "wavefft.dll" (ByVal FileName As String, _
    ByRef Header As WaveHeader) As Long
Public Declare Function ReadWaveData Lib "wavefft.dll" (ByVal FileName As String, _
    ByVal ByteCount As Integer, ByVal SkipBytes As Long, ByRef Block As WaveDataBlock) As Long
#End If

' The four characters of an identifier field, e.g. IdText(h.RiffId) = "RIFF".
Public Function IdText(Id() As Byte) As String
    Dim i As Long
    For i = 0 To 3
        IdText = IdText & Chr$(Id(i))
    Next i
End Function
